// The engine's runtime slot and shared connection pool, the connect context
// of user requests, and the terminal service the engine builds and hands
// its runtime's shutdown.

#include "qor/engine/session_wiring.hpp"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core_state.hpp"
#include "engine_context.hpp"
#include "qor/runtime/io_executor.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/terminal_service.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

// The pooled connections live on sockets of the runtime's io_context, so
// they must go before it does. The engine may well outlive its runtime (a
// program that stops the runtime and then drops the engine), so the runtime
// itself lets go of the pool: this service is told when the io_context shuts
// down, empties every engine slot registered with it, and the connections
// close while their sockets' services still exist.
//
// A session task that waits on its command queue is parked in the queue,
// which its own handle holds: nothing the runtime drops would end it. Each
// session is told to close instead; the wake-up lands in the shutting-down
// runtime, which destroys it together with the task.
class RuntimeSlotService final : public asio::execution_context::service {
 public:
  using key_type = RuntimeSlotService;
  static asio::execution_context::id id;

  explicit RuntimeSlotService(asio::execution_context& context) : service(context) {}

  void hold(std::weak_ptr<EngineRuntimeSlot> slot) {
    std::lock_guard lock(mutex_);
    slots_.push_back(std::move(slot));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<EngineRuntimeSlot>> slots;
    {
      std::lock_guard lock(mutex_);
      slots.swap(slots_);
    }
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    std::vector<std::shared_ptr<SessionManager>> managers;
    for (const auto& weak : slots) {
      auto slot = weak.lock();
      if (!slot) continue;
      std::lock_guard lock(slot->mutex);
      slot->executor.reset();
      pools.push_back(std::move(slot->pool));
      if (auto sessions = slot->sessions.lock()) managers.push_back(std::move(sessions));
    }
    // Outside the slot locks.
    for (const auto& sessions : managers) sessions->close_all();
    managers.clear();
    pools.clear();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<EngineRuntimeSlot>> slots_;
};

asio::execution_context::id RuntimeSlotService::id;

std::chrono::seconds keepalive_setting(const CoreState& state) {
  return SshContext::keepalive_for(state.settings.current()->keepalive_seconds);
}

// What the sessions ask of the engine beside the module context. Holds the
// engine weakly, as the context does.
class EngineSessionEnvironment final : public SessionEnvironment {
 public:
  explicit EngineSessionEnvironment(std::weak_ptr<CoreState> state) : state_(std::move(state)) {}

  bool store_is_open() const override {
    auto state = state_.lock();
    return state && engine_detail::store_is_open(*state);
  }
  std::chrono::seconds keepalive() const override {
    auto state = state_.lock();
    return state ? keepalive_setting(*state) : SshContext::keepalive_for(std::nullopt);
  }
  bool sudo_assist() const override {
    auto state = state_.lock();
    return state && state->settings.current()->sudo_assist;
  }

 private:
  std::weak_ptr<CoreState> state_;
};

}  // namespace

namespace engine_detail {

void adopt_executor(CoreState& state, const asio::any_io_executor& executor) {
  EngineRuntimeSlot& slot = *state.runtime_slot;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.executor) return;
  }
  asio::any_io_executor io = io_context_executor(executor);
  asio::use_service<RuntimeSlotService>(asio::query(io, asio::execution::context)).hold(state.runtime_slot);
  auto pool = ConnectionPool::create(io, state.clock);
  std::lock_guard lock(slot.mutex);
  if (slot.executor) return;  // another request came first
  slot.executor = io;
  slot.pool = std::move(pool);
}

std::optional<asio::any_io_executor> engine_executor(const EngineRuntimeSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.executor;
}

void build_terminal_service(const std::shared_ptr<CoreState>& state) {
  const std::shared_ptr<EngineContext>& context = state->context;
  state->terminals = TerminalService::create(
      TerminalServicePorts{context, context, context, context, context,
                           std::make_shared<EngineSessionEnvironment>(state), state->clock, state->data_dir});
  std::lock_guard lock(state->runtime_slot->mutex);
  state->runtime_slot->sessions = state->terminals->weak_sessions();
}

}  // namespace engine_detail

CoreState::~CoreState() {
  // A session task waits on its command queue, which the registry here
  // holds: without a Close it would wait for ever. The runtime must still be
  // there to run the tasks' ends; once it has shut down there is nothing
  // left to tell.
  if (terminals && engine_detail::engine_executor(*runtime_slot)) terminals->sessions().close_all();
}

Core::Result<SshContext> Core::ssh_context(std::optional<std::string> origin) const {
  auto store = this->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const auto keepalive = keepalive_setting(*state_);
  return make_ssh_context(LoginContext{*store, state_->prompts, std::nullopt, std::move(origin), state_->blocking},
                          keepalive);
}

std::shared_ptr<ConnectionPool> Core::connection_pool() const {
  std::lock_guard lock(state_->runtime_slot->mutex);
  return state_->runtime_slot->pool;
}

SessionManager& Core::sessions() const noexcept { return state_->terminals->sessions(); }
SessionLogRegistry& Core::session_logs() const noexcept { return state_->terminals->session_logs(); }

Core::Status Core::session_input(const Uuid& session_id, std::string bytes) const {
  return state_->terminals->session_input(session_id, std::move(bytes));
}

SessionConnector Core::session_connector() const { return state_->terminals->session_connector(); }

SessionObserver session_event_sink(WeakCore weak) {
  auto core = weak.upgrade();
  if (!core) return [](const SessionInfo&, const SessionEvent&) {};
  return engine_state(*core).terminals->event_sink();
}

tl::expected<SessionInfo, CoreError> resolve_session_target(const Core& core, const SessionTarget& target,
                                                            std::uint32_t cols, std::uint32_t rows) {
  return engine_state(core).terminals->open(target, cols, rows);
}

asio::awaitable<void> stop_sessions(Core core, std::chrono::milliseconds limit) {
  co_await engine_state(core).terminals->stop(limit);
}

}  // namespace qor
