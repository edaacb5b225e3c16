// The module context as the engine gives it, and the engine's service
// behind the vault module.

#include "engine_context.hpp"

#include <algorithm>
#include <string>
#include <typeindex>
#include <vector>

#include "qor/log/log.hpp"

#include "qor/engine/hello_ops.hpp"
#include "qor/engine/vault_ops.hpp"
#include "qor/session/terminal_service.hpp"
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
  state.services.emplace(std::type_index(typeid(TerminalSessions)),
                         std::static_pointer_cast<TerminalSessions>(state.terminals));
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

}  // namespace

std::shared_ptr<VaultControl> make_vault_control(const Core& core) {
  return std::make_shared<EngineVault>(core.weak());
}

}  // namespace engine_detail
}  // namespace qor
