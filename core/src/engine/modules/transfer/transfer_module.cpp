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

asio::awaitable<std::vector<SftpLink>> channels_beside(Context context, FsEndpoint endpoint, std::size_t fewest,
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

// The sides and settings as the engine has them, each reached through the
// context.
class ModuleSides final : public TransferSides, public TransferSettings {
 public:
  explicit ModuleSides(Context context) : context_(context), sftp_(context->need<SftpSides>()) {}

  asio::awaitable<FsResult<ResolvedEndpoint>> open(FsEndpoint endpoint) const override {
    return sftp_->session_for(std::move(endpoint));
  }
  std::string label(const FsEndpoint& endpoint) const override { return endpoint_label(*context_, endpoint); }
  std::optional<std::string> name(const FsEndpoint& endpoint) const override { return side_name(*context_, endpoint); }
  asio::awaitable<std::vector<SftpLink>> extra_channels(FsEndpoint endpoint, std::size_t fewest,
                                                        std::size_t most) const override {
    return channels_beside(context_, std::move(endpoint), fewest, most);
  }
  AppSettings current() const override { return current_settings(*context_); }

 private:
  Context context_;
  Needed<SftpSides> sftp_;
};

std::shared_ptr<TransferManager> make_transfer_manager(const Context& context) {
  auto sides = std::make_shared<ModuleSides>(context);
  auto partials =
      std::make_shared<PartialLedger>(context->blocking_handle(), [context] { return open_store(*context); });
  return std::make_shared<TransferManager>(TransferPorts{context, context, context, sides, sides, std::move(partials),
                                                         context->clock_handle(), context->blocking_handle()});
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
