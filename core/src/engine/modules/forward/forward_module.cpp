// The forward module: the manager with what it needs of the engine, each
// piece reached through the context, which holds the engine weakly, so that
// no forward keeps the engine alive.

#include "engine/modules/forward/forward_module.hpp"

#include <utility>

#include "module/method_registry.hpp"
#include "qor/forward/forward_manager.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

using Context = std::shared_ptr<ModuleContext>;

asio::awaitable<tl::expected<ForwardLaunch, CoreError>> prepare_forward(Context context, Uuid id) {
  const auto engine = context->hold();
  if (!engine) co_return tl::unexpected(CoreError::internal("core stopped"));
  auto work = [context, id]() -> tl::expected<ForwardLaunch, CoreError> {
    auto store = context->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    auto forward = get_forward(**store, id);
    if (!forward) return tl::unexpected(std::move(forward.error()));
    auto resolved = resolve_jump_chain(**store, forward->host_id, forward->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    ForwardLaunch launch;
    launch.label = resolved->login.id ? resolved->login.username + "@" + resolved->spec.label : resolved->spec.label;
    // Questions of the forward's login (a new host key, a password) go to
    // the main window: no one window asked for it.
    auto ssh = context->ssh_context(std::nullopt);
    if (!ssh) return tl::unexpected(std::move(ssh.error()));
    launch.forward = std::move(*forward);
    launch.spec = std::move(resolved->spec);
    launch.context = std::move(*ssh);
    return launch;
  };
  co_return co_await run_blocking(context->blocking_pool(), std::move(work));
}

// The host's forwards marked to start with a terminal whose login is the
// one they would use themselves.
std::vector<PortForward> auto_start_candidates(const ModuleContext& context, const Uuid& host_id,
                                               const std::optional<Uuid>& session_account) {
  auto store = context.store();
  if (!store) return {};
  auto forwards = list_forwards(**store, host_id);
  if (!forwards) return {};
  std::vector<PortForward> out;
  for (auto& forward : *forwards) {
    if (!forward.auto_start) continue;
    auto login = resolve_account(**store, host_id, forward.account_id);
    if (!login) continue;
    if (login->id != session_account) continue;
    out.push_back(std::move(forward));
  }
  return out;
}

// Answers the manager from the store, reached through the context.
class ModuleLaunches final : public ForwardLaunches {
 public:
  explicit ModuleLaunches(Context context) : context_(std::move(context)) {}

  asio::awaitable<tl::expected<ForwardLaunch, CoreError>> prepare(Uuid id) const override {
    return prepare_forward(context_, id);
  }

  asio::awaitable<std::vector<PortForward>> auto_start_candidates(Uuid host_id,
                                                                  std::optional<Uuid> session_account) const override {
    const auto engine = context_->hold();
    if (!engine) co_return std::vector<PortForward>{};
    auto work = [context = context_, host_id, session_account] {
      return qor::auto_start_candidates(*context, host_id, session_account);
    };
    co_return co_await run_blocking(context_->blocking_pool(), std::move(work));
  }

 private:
  Context context_;
};

std::shared_ptr<ForwardManager> make_forward_manager(const Context& context) {
  return std::make_shared<ForwardManager>(
      ForwardPorts{context, context, std::make_shared<ModuleLaunches>(context), context->clock_handle()});
}

}  // namespace

ForwardModule::ForwardModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), manager_(make_forward_manager(context_handle())) {}

// Starts a host's auto-start forwards when a terminal to it connects.
void ForwardModule::start(Runtime& runtime) {
  runtime.spawn(manager_->auto_start_task(context().events().subscribe()));
}

void ForwardModule::on_locking() { manager_->on_locking(); }

void ForwardModule::on_inventory_changed(const InventoryNotice& notice) { manager_->on_inventory_changed(notice); }

namespace methods {
void add_forward_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_forward_module(std::shared_ptr<ModuleContext> context) {
  add_forward_cleanups(context->inventory_cleanups());
  return std::make_shared<ForwardModule>(std::move(context));
}

void add_forward_module_methods(methods::MethodRegistry& r) { methods::add_forward_methods(r); }

}  // namespace qor
