// The engine's runtime slot and shared connection pool, the connect context
// of user requests and of terminal sessions, the session observer, and
// opening a session on a resolved target.

#include "qor/engine/session_wiring.hpp"

#include <asio/co_spawn.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/query.hpp>
#include <asio/strand.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core_state.hpp"
#include "qor/engine/session_logs.hpp"
#include "qor/events/event_id.hpp"
#include "qor/session/session_info.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_task.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kSessionWiringLog{"qor::engine"};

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

// The io_context behind an executor (a strand gives its context): the
// engine's own tasks get strands of their own.
asio::any_io_executor context_executor(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (const auto* plain = executor.target<IoExecutor>()) return *plain;
  return executor;
}

std::chrono::seconds keepalive_setting(const Core& core) {
  return SshContext::keepalive_for(core.settings().current()->keepalive_seconds);
}

// Session tasks hold no engine: the slot alone tells them where to run.
SessionTaskStarter task_starter(std::shared_ptr<EngineRuntimeSlot> slot) {
  return [slot = std::move(slot)](SessionTaskStart start) {
    auto executor = engine_detail::engine_executor(*slot);
    if (!executor) {
      // The runtime is given to the engine when it starts.
      kSessionWiringLog.error("a session was opened before the engine knew its runtime",
                              {{"session", start.context.id.to_string()}});
      return;
    }
    asio::co_spawn(asio::make_strand(*executor), terminal_session_task(std::move(start)),
                   [](std::exception_ptr error) {
                     if (error) std::rethrow_exception(error);
                   });
  };
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Activity writes touch the database: they go to the blocking pool, never
// onto the session's own task. The entry is stamped when the event happens.
// One that comes while the engine stops (a session closed by the stop) is
// written here rather than lost.
void record_later(const Core& core, ActivityInput input) {
  core.blocking_pool().post_or_run_here(
      [core, input = std::move(input)]() mutable { core.log_activity(std::move(input)); });
}

// Whether typing the stored password may be offered: only for the login the
// session itself uses on a saved host, and only when a password is stored
// for it. The password is read only to learn that it exists.
bool sudo_offer_allowed(const Core& core, Store& store, const SessionInfo& info) {
  if (!core.settings().current()->sudo_assist) return false;
  return session_account_password(store, info).has_value();
}

// A prompt that appears is announced only with an offer; one that goes away
// always withdraws whatever the interface shows.
void announce_sudo_prompt(const Core& core, const SessionInfo& info, bool waiting) {
  if (waiting) {
    auto store = core.store();
    if (!store || !sudo_offer_allowed(core, **store, info)) return;
  }
  core.events().publish(Event(EventKind::SudoPrompt, SudoPromptChanged{info.id, waiting}));
}

// Deciding on an offer reads the store and decrypts the stored password,
// which has no place on a session's task; yet the interface must see a
// session's prompt come and go in the order the session saw it, or a late
// offer would stand after its withdrawal. So the changes wait here in
// arrival order and one job at a time on the blocking pool decides and
// announces them.
class SudoAnnouncer : public std::enable_shared_from_this<SudoAnnouncer> {
 public:
  explicit SudoAnnouncer(WeakCore core) : core_(std::move(core)) {}

  void push(const Core& core, const SessionInfo& info, bool waiting) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(Change{info, waiting});
      if (draining_) return;
      draining_ = true;
    }
    // A stopping engine announces nothing more: the interface is going too.
    if (core.blocking_pool().post([self = shared_from_this()] { self->drain(); })) return;
    std::lock_guard lock(mutex_);
    pending_.clear();
    draining_ = false;
  }

 private:
  struct Change {
    SessionInfo info;
    bool waiting;
  };

  void drain() {
    for (;;) {
      std::optional<Change> next;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
          draining_ = false;
          return;
        }
        next.emplace(std::move(pending_.front()));
        pending_.pop_front();
      }
      if (auto core = core_.upgrade()) announce_sudo_prompt(*core, next->info, next->waiting);
    }
  }

  const WeakCore core_;
  std::mutex mutex_;
  std::deque<Change> pending_;
  bool draining_ = false;
};

void observe(const Core& core, SudoAnnouncer& sudo, const SessionInfo& info, const SessionEvent& event) {
  const bool saved_host = info.host_id.has_value();
  const std::string label = session_activity_label(info.title, info.username, info.account_label, saved_host);
  const std::string account = session_activity_account(info.username, info.account_label);
  std::visit(Overloaded{
                 [&](const SessionEvent::Connected&) {
                   ActivityInput input(ActivityKind::SessionOpened, "Connected to " + label);
                   input.host_id = info.host_id;
                   input.account = account;
                   record_later(core, std::move(input));
                 },
                 [&](const SessionEvent::Ended& ended) {
                   const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended.duration).count();
                   ActivityInput input(ActivityKind::SessionClosed, "Disconnected from " + label + " after " +
                                                                        connected_duration_text(ended.duration));
                   input.host_id = info.host_id;
                   input.account = account;
                   json::Value::Object detail;
                   detail.push_back({"durationMs", json::Value(static_cast<std::uint64_t>(ms < 0 ? 0 : ms))});
                   input.detail = json::Value(std::move(detail));
                   record_later(core, std::move(input));
                 },
                 [&](const SessionEvent::SudoPrompt& prompt) { sudo.push(core, info, prompt.waiting); },
             },
             event.value);
}

}  // namespace

namespace engine_detail {

void adopt_executor(CoreState& state, const asio::any_io_executor& executor) {
  EngineRuntimeSlot& slot = *state.runtime_slot;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.executor) return;
  }
  asio::any_io_executor io = context_executor(executor);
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

void build_session_manager(CoreState& state, const Core& core) {
  state.sessions = std::make_shared<SessionManager>(state.events, session_event_sink(core.weak()), state.clock,
                                                    task_starter(state.runtime_slot));
  std::lock_guard lock(state.runtime_slot->mutex);
  state.runtime_slot->sessions = state.sessions;
}

}  // namespace engine_detail

CoreState::~CoreState() {
  // A session task waits on its command queue, which the registry here
  // holds: without a Close it would wait for ever. The runtime must still be
  // there to run the tasks' ends; once it has shut down there is nothing
  // left to tell.
  if (sessions && engine_detail::engine_executor(*runtime_slot)) sessions->close_all();
}

std::shared_ptr<ConnectionPool> make_private_pool(const Core& core, const asio::any_io_executor& executor) {
  return ConnectionPool::create(context_executor(executor), engine_state(core).clock);
}

Core::Result<SshContext> Core::ssh_context(std::optional<std::string> origin) const {
  auto store = this->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const auto keepalive = keepalive_setting(*this);
  return make_ssh_context(LoginContext{*store, state_->prompts, std::nullopt, std::move(origin), state_->blocking},
                          keepalive);
}

std::shared_ptr<ConnectionPool> Core::connection_pool() const {
  std::lock_guard lock(state_->runtime_slot->mutex);
  return state_->runtime_slot->pool;
}

SessionManager& Core::sessions() const noexcept { return *state_->sessions; }

Core::Status Core::session_input(const Uuid& session_id, std::string bytes) const {
  if (auto store = this->store(); !store) return tl::unexpected(std::move(store.error()));
  return state_->sessions->send(session_id, SessionCommand::input(SharedBytes(std::move(bytes))));
}

SessionConnector Core::session_connector() const {
  return [weak = weak()](const Uuid& session_id) -> tl::expected<SessionConnectContext, CoreError> {
    auto core = weak.upgrade();
    if (!core) return tl::unexpected(CoreError::internal("core stopped"));
    return session_connect_context(*core, session_id);
  };
}

tl::expected<SessionConnectContext, CoreError> session_connect_context(const Core& core, const Uuid& session_id) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto pool = core.connection_pool();
  if (!pool) return tl::unexpected(CoreError::internal("the engine has no runtime for connections"));
  const auto keepalive = keepalive_setting(core);
  // The session is the origin of every question its login raises.
  SessionConnectContext context;
  context.pool = std::move(pool);
  context.ssh =
      make_ssh_context(LoginContext{*store, core.prompts(), session_id, std::nullopt, engine_state(core).blocking}, keepalive);
  return context;
}

SessionObserver session_event_sink(WeakCore weak) {
  auto sudo = std::make_shared<SudoAnnouncer>(weak);
  return [weak = std::move(weak), sudo = std::move(sudo)](const SessionInfo& info, const SessionEvent& event) {
    if (auto core = weak.upgrade()) observe(*core, *sudo, info, event);
  };
}

tl::expected<SecretBuffer, CoreError> session_account_password(Store& store, const SessionInfo& info) {
  if (!info.host_id) {
    return tl::unexpected(CoreError::invalid_input("the sudo password assist works for saved hosts only"));
  }
  auto login = resolve_account(store, *info.host_id, info.account_id);
  if (!login) return tl::unexpected(std::move(login.error()));
  std::optional<SecretBuffer> password;
  if (login->username == info.username) password = stored_password(store, *info.host_id, *login);
  if (!password) return tl::unexpected(CoreError::invalid_input(info.username + " has no stored password to send"));
  return std::move(*password);
}

tl::expected<SessionInfo, CoreError> resolve_session_target(const Core& core, const SessionTarget& target,
                                                            std::uint32_t cols, std::uint32_t rows) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  ConnectSpec spec;
  SessionAccount account;
  std::optional<Uuid> host_id;
  std::optional<Uuid> profile_id;
  if (const auto* host = target.as_host()) {
    auto resolved = resolve_jump_chain(**store, host->host_id, host->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    auto view = effective_host(**store, host->host_id);
    if (!view) return tl::unexpected(std::move(view.error()));
    const HostAccountView& login = resolved->login;
    account.username = login.username;
    if (login.id) account.account_label = login.label;
    account.account_id = login.id;
    account.admin = login.admin;
    host_id = host->host_id;
    profile_id = view->profile_id;
    spec = std::move(resolved->spec);
  } else {
    const auto& quick = *target.as_quick();
    spec = quick_target_spec(quick.username, quick.address, quick.port, quick.credential_id);
    account.username = quick.username;
    account.admin = quick_target_is_admin(quick.username);
  }
  if (auto ok = check_connect_spec_texts(spec); !ok) return tl::unexpected(std::move(ok.error()));
  SessionInfo info = core.sessions().open(std::move(spec), target, host_id, profile_id, std::move(account), cols,
                                          rows, core.session_connector());
  return auto_start_session_log(core, **store, std::move(info));
}

asio::awaitable<void> stop_sessions(Core core, std::chrono::milliseconds limit) {
  SessionManager& sessions = core.sessions();
  // Subscribed before the sessions are told to close: a task leaves the
  // registry and then announces it, so no departure goes unseen.
  EventBus::Receiver departures = core.events().subscribe();
  // A task leaves the registry a moment before it announces it: an empty
  // registry alone could end the wait before the last announcement is out.
  std::vector<Uuid> leaving;
  for (const SessionInfo& info : sessions.list()) leaving.push_back(info.id);
  sessions.close_all();
  // Real time, not the engine's clock: a test's manual clock would never
  // let this end.
  SystemClock clock;
  const auto deadline = clock.now() + limit;
  while ((!leaving.empty() || sessions.registry()->size() > 0) && clock.now() < deadline) {
    // Any event, or word of events lost, is a reason to count again.
    auto next = co_await with_timeout(clock, deadline - clock.now(), departures.recv());
    if (!next || (!*next && next->error() == BroadcastError::closed())) break;
    if (!*next) {
      // Announcements may have been among the events lost: a session no
      // longer registered has left.
      std::erase_if(leaving, [&](const Uuid& id) { return !sessions.registry()->find(id); });
      continue;
    }
    if ((*next)->kind() != EventKind::SessionRemoved) continue;
    if (const auto* removed = (*next)->data<EventId>()) std::erase(leaving, removed->id);
  }
  if (auto pool = core.connection_pool()) co_await pool->close_all();
}

}  // namespace qor
