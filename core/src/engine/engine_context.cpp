// The module context as the engine gives it, and the engine's services
// behind the vault and terminal-session modules.

#include "engine_context.hpp"

#include <algorithm>
#include <string>
#include <typeindex>
#include <vector>

#include "qor/log/log.hpp"

#include "qor/engine/hello_ops.hpp"
#include "qor/engine/session_logs.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/engine/vault_ops.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/session/terminal_sessions.hpp"
#include "qor/workspace/workspace_quit.hpp"
#include "engine/modules/vault/vault_module.hpp"

namespace qor {
namespace {

constexpr Logger kEngineContextLog{"qor::engine"};

}  // namespace

EngineContext::EngineContext(const std::shared_ptr<CoreState>& state)
    : weak_(state),
      state_(state.get()),
      runtime_slot_(state->runtime_slot) {}

std::optional<Core> EngineContext::engine() const {
  if (auto state = weak_.lock()) return EngineAccess::core(std::move(state));
  return std::nullopt;
}

ModuleContext::Result<std::shared_ptr<Store>> EngineContext::store() const {
  auto core = engine();
  if (!core) return tl::unexpected(CoreError::internal("core stopped"));
  return core->store();
}

void EngineContext::publish(Event event) const {
  if (auto state = weak_.lock()) state->events.publish(std::move(event));
}

void EngineContext::log_activity(ActivityInput input) const {
  if (auto core = engine()) core->log_activity(std::move(input));
}

ModuleContext::Result<SshContext> EngineContext::ssh_context(std::optional<std::string> origin) const {
  auto core = engine();
  if (!core) return tl::unexpected(CoreError::internal("core stopped"));
  return core->ssh_context(std::move(origin));
}

std::shared_ptr<ConnectionPool> EngineContext::connection_pool() const {
  if (!weak_.lock()) return nullptr;
  std::lock_guard lock(runtime_slot_->mutex);
  return runtime_slot_->pool;
}

std::optional<asio::any_io_executor> EngineContext::executor() const {
  if (!weak_.lock()) return std::nullopt;
  return engine_detail::engine_executor(*runtime_slot_);
}

void EngineContext::notify_inventory(const InventoryNotice& notice) const {
  if (auto core = engine()) core->notify_inventory(notice);
}

void EngineContext::note_user_activity() const {
  if (auto core = engine()) core->note_activity();
}

void EngineContext::prune_old_records() const {
  if (auto core = engine()) core->prune_old_records();
}

std::shared_ptr<const ServiceSlot> EngineContext::need_service(const std::type_info& type) const {
  std::lock_guard lock(state_->services_mutex);
  auto& need = state_->needs[std::type_index(type)];
  if (need.slot == nullptr) {
    need.slot = std::make_shared<ServiceSlot>();
    need.slot->name = service_type_name(type);
    if (auto offered = state_->services.find(std::type_index(type)); offered != state_->services.end()) {
      need.slot->service = offered->second;
    }
  }
  // Named while the module at this place is being built.
  need.named_by.push_back(state_->modules.size());
  // Past start-up nothing checks it any more: a late need must be met.
  if (state_->needs_found && need.slot->service == nullptr) service_not_found(*need.slot);
  return need.slot;
}

std::shared_ptr<const ServiceSlot> EngineContext::named_service(const std::type_info& type) const {
  {
    std::lock_guard lock(state_->services_mutex);
    if (auto found = state_->needs.find(std::type_index(type)); found != state_->needs.end()) return found->second.slot;
  }
  kEngineContextLog.error(service_type_name(type) + " is used by a module that did not name it as needed");
  std::terminate();
}

void EngineContext::add_service(const std::type_info& type, std::shared_ptr<void> service) const {
  std::lock_guard lock(state_->services_mutex);
  if (auto named = state_->needs.find(std::type_index(type)); named != state_->needs.end()) {
    named->second.slot->service = service;
  }
  // Two modules offering one interface would leave one of them unreachable.
  if (!state_->services.emplace(std::type_index(type), std::move(service)).second) std::terminate();
}

namespace engine_detail {

void offer_engine_services(CoreState& state) {
  std::lock_guard lock(state.services_mutex);
  state.services.emplace(std::type_index(typeid(VaultControl)), state.vault_control);
  state.services.emplace(std::type_index(typeid(TerminalSessions)), state.terminal_sessions);
}

Core::Status find_needed_services(CoreState& state) {
  // The engine's own use, named after the modules so that a failure names
  // the engine.
  state.context->need<LayoutAtQuit>();
  std::lock_guard lock(state.services_mutex);
  std::vector<std::string> missing;
  for (auto& [type, need] : state.needs) {
    if (auto offered = state.services.find(type); offered != state.services.end()) {
      need.slot->service = offered->second;
      continue;
    }
    std::string users;
    for (std::size_t place : need.named_by) {
      if (!users.empty()) users += ", ";
      users += place < state.modules.size() ? service_type_name(typeid(*state.modules[place])) : "the engine";
    }
    missing.push_back(users + " need" + (need.named_by.size() == 1 ? "s " : " ") + need.slot->name +
                      ", which no module offers");
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string text = "the engine cannot start: ";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "; ") + missing[i];
    kEngineContextLog.error(text);
    return tl::unexpected(CoreError::internal(std::move(text)));
  }
  state.needs_found = true;
  return {};
}

namespace {

CoreError stopped() { return CoreError::internal("core stopped"); }

class EngineVault final : public VaultControl {
 public:
  explicit EngineVault(WeakCore weak) : weak_(std::move(weak)) {}

  VaultStatus status() override {
    auto core = weak_.upgrade();
    return core ? vault_status(*core) : VaultStatus{};
  }
  asio::awaitable<Result<VaultStatus>> initialize(std::optional<SecretBuffer> password) override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await vault_initialize(*core, std::move(password));
  }
  asio::awaitable<Result<VaultStatus>> unlock(std::optional<SecretBuffer> password) override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await vault_unlock(*core, std::move(password));
  }
  asio::awaitable<VaultStatus> lock() override {
    auto core = weak_.upgrade();
    if (!core) co_return VaultStatus{};
    co_return co_await vault_lock(*core);
  }
  asio::awaitable<Result<VaultStatus>> set_password(std::optional<SecretBuffer> current,
                                                    std::optional<SecretBuffer> next) override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await vault_set_password(*core, std::move(current), std::move(next));
  }
  asio::awaitable<KeystoreInfo> keystore() override {
    auto core = weak_.upgrade();
    if (!core) co_return KeystoreInfo{};
    co_return co_await vault_keystore(*core);
  }
  asio::awaitable<HelloStatus> hello_status() override {
    auto core = weak_.upgrade();
    if (!core) co_return HelloStatus{};
    co_return co_await qor::hello_status(*core);
  }
  asio::awaitable<Result<HelloStatus>> hello_enable(SecretBuffer password) override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await qor::hello_enable(*core, std::move(password));
  }
  asio::awaitable<Result<HelloStatus>> hello_disable(SecretBuffer password) override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await qor::hello_disable(*core, std::move(password));
  }
  asio::awaitable<Result<VaultStatus>> hello_unlock() override {
    auto core = weak_.upgrade();
    if (!core) co_return tl::unexpected(stopped());
    co_return co_await qor::hello_unlock(*core);
  }

 private:
  WeakCore weak_;
};

class EngineTerminals final : public TerminalSessions {
 public:
  EngineTerminals(WeakCore weak, CoreState& state) : weak_(std::move(weak)), state_(state) {}

  SessionManager& sessions() const noexcept override { return *state_.sessions; }
  SessionLogRegistry& session_logs() const noexcept override { return *state_.session_logs; }
  Status session_input(const Uuid& session_id, std::string bytes) const override {
    auto core = weak_.upgrade();
    if (!core) return tl::unexpected(stopped());
    return core->session_input(session_id, std::move(bytes));
  }
  SessionConnector session_connector() const override {
    auto core = weak_.upgrade();
    if (!core) {
      return [](const Uuid&) -> tl::expected<SessionConnectContext, CoreError> { return tl::unexpected(stopped()); };
    }
    return core->session_connector();
  }
  Result<SessionInfo> open(const SessionTarget& target, std::uint32_t cols, std::uint32_t rows) const override {
    auto core = weak_.upgrade();
    if (!core) return tl::unexpected(stopped());
    return resolve_session_target(*core, target, cols, rows);
  }
  std::shared_ptr<ConnectionPool> private_pool(const asio::any_io_executor& executor) const override {
    auto core = weak_.upgrade();
    if (!core) return nullptr;
    return make_private_pool(*core, executor);
  }
  Result<SecretBuffer> account_password(Store& store, const SessionInfo& info) const override {
    return session_account_password(store, info);
  }
  Result<SessionInfo> start_log(Store& store, const SessionInfo& info) const override {
    auto core = weak_.upgrade();
    if (!core) return tl::unexpected(stopped());
    return start_session_log(*core, store, info);
  }
  SessionInfo auto_start_log(Store& store, SessionInfo info) const override {
    auto core = weak_.upgrade();
    if (!core) return info;
    return auto_start_session_log(*core, store, std::move(info));
  }
  void stop_logs_switched_off(Store& store) const override {
    if (auto core = weak_.upgrade()) stop_session_logs_switched_off(*core, store);
  }
  void sweep_logs(Store& store) const override {
    if (auto core = weak_.upgrade()) sweep_session_logs(*core, store);
  }

 private:
  WeakCore weak_;
  CoreState& state_;
};

}  // namespace

std::shared_ptr<VaultControl> make_vault_control(const Core& core) {
  return std::make_shared<EngineVault>(core.weak());
}

std::shared_ptr<TerminalSessions> make_terminal_sessions(const Core& core) {
  return std::make_shared<EngineTerminals>(core.weak(), engine_state(core));
}

}  // namespace engine_detail
}  // namespace qor
