// Windows Hello unlock on the engine's vault: the vault layer does the
// work, on the vault state and the store slot the engine holds.

#include "qor/engine/hello_ops.hpp"

#include "core_state.hpp"
#include "qor/vault/hello_unlock.hpp"

namespace qor {
namespace {

// Holds the engine weakly: an operation that comes after it finds the vault
// locked.
class EngineHelloVault final : public HelloVault {
 public:
  explicit EngineHelloVault(std::weak_ptr<CoreState> state) : state_(std::move(state)) {}

  tl::expected<void, CoreError> require_unlocked() const override {
    auto state = state_.lock();
    if (!state || !engine_detail::store_is_open(*state)) return tl::unexpected(CoreError::locked());
    return {};
  }
  Result<VaultStatus> complete_unlock(SecretBuffer key) const override {
    auto state = state_.lock();
    if (!state) return tl::unexpected(CoreError::internal("core stopped"));
    return engine_detail::complete_unlock(EngineAccess::core(std::move(state)), std::move(key));
  }

 private:
  std::weak_ptr<CoreState> state_;
};

}  // namespace

namespace engine_detail {

void build_hello_unlock(const std::shared_ptr<CoreState>& state) {
  state->hello =
      std::make_shared<HelloUnlock>(HelloUnlockPorts{state->vault, std::make_shared<EngineHelloVault>(state), state->blocking});
}

}  // namespace engine_detail

asio::awaitable<HelloStatus> hello_status(Core core) { co_return co_await engine_state(core).hello->status(); }

asio::awaitable<Core::Result<HelloStatus>> hello_enable(Core core, SecretBuffer password) {
  co_return co_await engine_state(core).hello->enable(std::move(password));
}

asio::awaitable<Core::Result<HelloStatus>> hello_disable(Core core, SecretBuffer password) {
  co_return co_await engine_state(core).hello->disable(std::move(password));
}

asio::awaitable<Core::Result<VaultStatus>> hello_unlock(Core core) { co_return co_await engine_state(core).hello->unlock(); }

asio::awaitable<void> delete_hello_key(Core core, std::shared_ptr<HelloBackend> backend, std::string key_name) {
  co_await engine_state(core).hello->delete_key(std::move(backend), std::move(key_name));
}

}  // namespace qor
