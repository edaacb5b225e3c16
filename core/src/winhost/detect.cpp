#include "qor/winhost/detect.hpp"

#include "qor/ssh/connect.hpp"
#include "qor/winhost/platform_probe.hpp"

namespace qor {

asio::awaitable<tl::expected<RemotePlatform, CoreError>> detect_remote_os(RemoteTarget target) {
  auto leased = co_await connect_leased(target.pool, target.spec, target.context);
  if (!leased) co_return tl::make_unexpected(leased.error());
  ConnectionLease lease = std::move(*leased);
  const auto connection = lease.connection();
  if (auto known = connection->platform()) co_return *known;

  // The probe runs on the same pool key, so it takes this leased connection
  // (the lease keeps it from closing meanwhile).
  auto probed = co_await run_remote_plain(target, std::string(kShellProbe), std::nullopt, kShellProbeTimeout);
  if (!probed) co_return tl::make_unexpected(probed.error().to_core());
  const auto& banner = connection->info().banner;
  const RemotePlatform platform =
      platform_from(classify_shell_probe(probed->out),
                    banner ? std::optional<std::string_view>(*banner) : std::nullopt);
  connection->set_platform(platform);
  co_return platform;
}

}  // namespace qor
