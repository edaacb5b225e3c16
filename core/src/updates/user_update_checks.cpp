#include "updates/user_update_checks.hpp"

#include <asio/use_awaitable.hpp>

#include <memory>
#include <utility>

#include "qor/inventory/tree_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_settings.hpp"

namespace qor {
namespace {

constexpr std::size_t kChecksAtOnce = 4;
constexpr Logger kCheckLog{"qor::updates"};

asio::awaitable<void> check_one_host(HostCheckEnv env, std::shared_ptr<Semaphore> limiter, Uuid host_id) {
  auto permit = co_await limiter->acquire();
  if (!permit) co_return;
  auto checked = co_await check_host_updates(std::move(env), host_id, CheckMode::Manual);
  if (!checked) kCheckLog.debug("update check of " + host_id.to_string() + ": " + checked.error().message());
}

}  // namespace

tl::expected<std::vector<UpdateCheckTarget>, CoreError> choose_update_check_targets(Store& store,
                                                                                    const std::vector<Uuid>& ids) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  std::vector<UpdateCheckTarget> targets;
  const auto add = [&](const Host& host, bool named) -> tl::expected<void, CoreError> {
    auto account = update_admin_account(store, host.id);
    if (!account) {
      if (!named) return {};
      return tl::unexpected(CoreError::invalid_input(host.name + " has no admin account; set one up to check for updates"));
    }
    targets.push_back(UpdateCheckTarget{host.id, host.name, std::move(*account)});
    return {};
  };
  if (ids.empty()) {
    for (const Host& host : context->tree.hosts) {
      if (resolve_update_settings(*context, NodeRef::host(host.id)).mode == UpdateMode::Off) continue;
      if (auto ok = add(host, false); !ok) return tl::unexpected(std::move(ok.error()));
    }
    return targets;
  }
  for (const Uuid& id : ids) {
    auto host = context->hosts.find(id);
    if (host == context->hosts.end()) return tl::unexpected(CoreError::not_found("host"));
    if (auto ok = add(*host->second, true); !ok) return tl::unexpected(std::move(ok.error()));
  }
  return targets;
}

asio::awaitable<void> check_update_targets(HostCheckEnv env, const std::vector<UpdateCheckTarget>& targets,
                                           asio::any_io_executor executor) {
  auto limiter = std::make_shared<Semaphore>(kChecksAtOnce);
  TaskSet checks(executor);
  for (const UpdateCheckTarget& target : targets) checks.spawn(check_one_host(env, limiter, target.host_id));
  co_await checks.join(asio::use_awaitable);
}

}  // namespace qor
