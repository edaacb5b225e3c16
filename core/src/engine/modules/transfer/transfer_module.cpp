// The transfer module: the queue with what it needs of the engine (how it
// opens a side, reads the settings and names an endpoint), each reached
// through the context, which holds the engine weakly, so that no job keeps
// the engine alive between its steps.

#include "engine/modules/transfer/transfer_module.hpp"

#include <algorithm>

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/sftp/sftp_sides.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/store/store.hpp"
#include "qor/transfer/copy_channels.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "transfer/partial_ledger.hpp"

namespace qor {
namespace {

using Context = std::shared_ptr<ModuleContext>;

asio::awaitable<std::vector<SftpLink>> extra_channels(Context context, FsEndpoint endpoint, std::size_t fewest,
                                                      std::size_t most) {
  const auto engine = context->hold();
  const auto* remote = endpoint.as_sftp();
  if (!engine || remote == nullptr) co_return std::vector<SftpLink>{};
  auto spec = context->service<SftpSides>().session_spec(remote->id);
  auto ssh = context->ssh_context(std::nullopt);
  auto pool = context->connection_pool();
  if (!spec || !ssh || !pool) co_return std::vector<SftpLink>{};
  co_return co_await open_copy_channels(std::move(pool), std::move(*spec), std::move(*ssh), fewest, most);
}

AppSettings current_settings(const ModuleContext& context) { return *context.settings().current(); }

std::string endpoint_label(const ModuleContext& context, const FsEndpoint& endpoint) {
  const auto engine = context.hold();
  if (!engine) return {};
  if (const auto* remote = endpoint.as_sftp()) return context.service<SftpSides>().session_title(remote->id);
  return "This computer";
}

// The host and account a session was opened to: the same name whichever
// session later reaches that host so.
std::optional<std::string> side_name(const ModuleContext& context, const FsEndpoint& endpoint) {
  const auto* remote = endpoint.as_sftp();
  if (remote == nullptr) return std::string("local");
  const auto engine = context.hold();
  if (!engine) return std::nullopt;
  auto spec = context.service<SftpSides>().session_spec(remote->id);
  if (!spec) return std::nullopt;
  return "sftp:" + spec->pool_key;
}

std::shared_ptr<Store> open_store(const ModuleContext& context) {
  auto store = context.store();
  return store ? *store : nullptr;
}

std::shared_ptr<TransferManager> make_transfer_manager(const Context& context) {
  TransferHooks hooks;
  hooks.open_endpoint = [sides = context->need<SftpSides>()](FsEndpoint endpoint) {
    return sides->session_for(std::move(endpoint));
  };
  hooks.current_settings = [context] { return current_settings(*context); };
  hooks.endpoint_label = [context](const FsEndpoint& endpoint) { return endpoint_label(*context, endpoint); };
  hooks.extra_channels = [context](FsEndpoint endpoint, std::size_t fewest, std::size_t most) {
    return extra_channels(context, std::move(endpoint), fewest, most);
  };
  hooks.executor = [context] { return context->executor(); };
  hooks.side_name = [context](const FsEndpoint& endpoint) { return side_name(*context, endpoint); };
  hooks.partials =
      std::make_shared<PartialLedger>(context->blocking_handle(), [context] { return open_store(*context); });
  return std::make_shared<TransferManager>(context->events(), context->prompts(), context->blocking_handle(),
                                           context->clock_handle(), std::move(hooks));
}

}  // namespace

TransferModule::TransferModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), manager_(make_transfer_manager(context_handle())) {}

void TransferModule::start(Runtime& runtime) { runtime.spawn(TransferManager::scheduler(manager_)); }

namespace methods {
void add_transfer_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_transfer_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<TransferModule>(std::move(context));
}

void add_transfer_module_methods(methods::MethodRegistry& r) { methods::add_transfer_methods(r); }

}  // namespace qor
