#pragma once

// The engine's side of the module context and of the service the vault
// module uses. The context holds the
// engine weakly: a module's task or hook that outlives the engine gets
// "core stopped" instead of keeping it alive.

#include <memory>

#include "core_state.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

class EngineContext final : public ModuleContext {
 public:
  explicit EngineContext(const std::shared_ptr<CoreState>& state);

  Result<std::shared_ptr<Store>> store() const override;
  EventBus& events() const noexcept override { return state_->events; }
  const std::shared_ptr<Clock>& clock_handle() const noexcept override { return state_->clock; }
  const std::shared_ptr<BlockingPool>& blocking_handle() const noexcept override { return state_->blocking; }
  void publish(Event event) const override;
  void log_activity(ActivityInput input) const override;
  const std::shared_ptr<PromptRegistry>& prompts() const noexcept override { return state_->prompts; }
  const std::shared_ptr<PromptRegistry>& background_prompts() const noexcept override {
    return state_->background_prompts;
  }
  Result<SshContext> ssh_context(std::optional<std::string> origin) const override;
  std::shared_ptr<ConnectionPool> connection_pool() const override;
  std::optional<asio::any_io_executor> executor() const override;
  const std::filesystem::path& data_dir() const noexcept override { return state_->data_dir; }
  SettingsSnapshot& settings() const noexcept override { return state_->settings; }
  InventoryCleanups& inventory_cleanups() const noexcept override { return state_->inventory_cleanups; }
  void notify_inventory(const InventoryNotice& notice) const override;
  void note_user_activity() const override;
  void prune_old_records() const override;
  std::shared_ptr<const void> hold() const override { return weak_.lock(); }

 protected:
  std::shared_ptr<const ServiceSlot> need_service(const std::type_info& type) const override;
  std::shared_ptr<const ServiceSlot> named_service(const std::type_info& type) const override;
  void add_service(const std::type_info& type, std::shared_ptr<void> service) const override;

 private:
  std::optional<Core> engine() const;

  std::weak_ptr<CoreState> weak_;
  // For the calls made while the engine lives (handlers, the engine's own
  // sequences); the others go through `weak_`.
  CoreState* state_;
  const std::shared_ptr<EngineRuntimeSlot> runtime_slot_;
};

namespace engine_detail {

// The engine's implementation of the vault service.
std::shared_ptr<VaultControl> make_vault_control(const Core& core);

}  // namespace engine_detail
}  // namespace qor
