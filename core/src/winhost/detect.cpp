#include "qor/winhost/detect.hpp"

#include <fmt/format.h>

#include "qor/ssh/connect.hpp"
#include "qor/winhost/platform_probe.hpp"

namespace qor {
namespace {

// A probe that times out is asked once more: on a machine busy with many
// hosts at once, the first answer can miss its limit while the host itself
// is fine, and nothing was stored that a second probe would contradict.
constexpr int kProbeTries = 2;

// The probe's failure in its own words: a bare "the command did not finish"
// would read as if the user's command had timed out.
CoreError probe_failure(const RemoteError& error, std::chrono::seconds limit) {
  if (error.kind() == RemoteError::Kind::TimedOut) {
    return CoreError::connection(fmt::format(
        "could not tell the host's system within {} s: its shell did not answer a test command (asked {} times)",
        limit.count(), kProbeTries));
  }
  CoreError failure = error.to_core();
  if (failure.kind() != CoreError::Kind::Connection) return failure;
  return CoreError::connection("could not tell the host's system: " + failure.detail());
}

asio::awaitable<tl::expected<RemotePlatform, CoreError>> probe_platform(const RemoteTarget& target,
                                                                       PooledConnection& connection,
                                                                       std::chrono::seconds limit) {
  // The probe runs on the same pool key, so it takes the leased connection
  // (the caller's lease keeps it from closing meanwhile).
  for (int attempt = 1;; ++attempt) {
    auto probed = co_await run_remote_plain(target, std::string(kShellProbe), std::nullopt, limit);
    if (!probed) {
      if (probed.error().kind() == RemoteError::Kind::TimedOut && attempt < kProbeTries) continue;
      co_return tl::make_unexpected(probe_failure(probed.error(), limit));
    }
    const auto& banner = connection.info().banner;
    const RemotePlatform platform =
        platform_from(classify_shell_probe(probed->out),
                      banner ? std::optional<std::string_view>(*banner) : std::nullopt);
    connection.set_platform(platform);
    co_return platform;
  }
}

}  // namespace

asio::awaitable<tl::expected<RemotePlatform, CoreError>> detect_remote_os(RemoteTarget target) {
  auto leased = co_await connect_leased(target.pool, target.spec, target.context);
  if (!leased) co_return tl::make_unexpected(leased.error());
  ConnectionLease lease = std::move(*leased);
  const auto connection = lease.connection();
  if (auto known = connection->platform()) co_return *known;
  co_return co_await probe_platform(target, *connection, kShellProbeTimeout);
}

asio::awaitable<tl::expected<bool, CoreError>> detect_remote_windows(RemoteTarget target,
                                                                     std::chrono::seconds probe_limit) {
  auto leased = co_await connect_leased(target.pool, target.spec, target.context);
  if (!leased) co_return tl::make_unexpected(leased.error());
  ConnectionLease lease = std::move(*leased);
  const auto connection = lease.connection();
  if (auto known = connection->platform()) co_return known->windows;
  // The identification line is the server software naming itself
  // ("OpenSSH_for_Windows_9.5", "OpenSSH_9.2p1 Debian-2", "dropbear_2022.83"),
  // unlike the login banner, which is whatever text an administrator chose.
  if (const auto& identification = connection->info().identification) {
    const BannerVerdict verdict = os_family_from_banner(*identification);
    if (verdict != BannerVerdict::unknown) co_return verdict == BannerVerdict::windows;
  }
  auto probed = co_await probe_platform(target, *connection, probe_limit);
  if (!probed) co_return tl::make_unexpected(probed.error());
  co_return probed->windows;
}

}  // namespace qor
