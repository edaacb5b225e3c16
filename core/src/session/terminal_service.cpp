// The terminal sessions as the engine holds them: the task starter, the
// connect context of a session's attempts, the session observer with its
// sudo offers, opening a session on a resolved target, and the stop.

#include "qor/session/terminal_service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qor/activity/activity_input.hpp"
#include "qor/events/event_id.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/io_executor.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/session_log_writer.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/session/session_task.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kTerminalServiceLog{"qor::engine"};

CoreError stopped() { return CoreError::internal("core stopped"); }

// Session tasks hold no engine: the connect port alone tells them where to
// run, and none once the engine has gone.
SessionTaskStarter task_starter(std::shared_ptr<const ConnectPort> connect) {
  return [connect = std::move(connect)](SessionTaskStart start) {
    auto executor = connect->executor();
    if (!executor) {
      // The runtime is given to the engine when it starts.
      kTerminalServiceLog.error("a session was opened before the engine knew its runtime",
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

tl::expected<SecretBuffer, CoreError> account_password_of(Store& store, const SessionInfo& info) {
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

}  // namespace

// Deciding on an offer reads the store and decrypts the stored password,
// which has no place on a session's task; yet the interface must see a
// session's prompt come and go in the order the session saw it, or a late
// offer would stand after its withdrawal. So the changes wait here in
// arrival order and one job at a time on the blocking pool decides and
// announces them.
class TerminalService::SudoAnnouncer : public std::enable_shared_from_this<SudoAnnouncer> {
 public:
  explicit SudoAnnouncer(std::weak_ptr<const TerminalService> service) : service_(std::move(service)) {}

  void push(const TerminalService& service, const SessionInfo& info, bool waiting) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(Change{info, waiting});
      if (draining_) return;
      draining_ = true;
    }
    // A stopping engine announces nothing more: the interface is going too.
    if (service.blocking_->post([self = shared_from_this()] { self->drain(); })) return;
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
      if (auto service = service_.lock()) service->announce_sudo_prompt(next->info, next->waiting);
    }
  }

  const std::weak_ptr<const TerminalService> service_;
  std::mutex mutex_;
  std::deque<Change> pending_;
  bool draining_ = false;
};

// Activity writes touch the database: they go to the blocking pool, never
// onto the session's own task. The entry is stamped when the event happens.
// One that comes while the engine stops (a session closed by the stop) is
// written here rather than lost.
void TerminalService::record_later(ActivityInput input) const {
  blocking_->post_or_run_here([self = shared_from_this(), input = std::move(input)]() mutable {
    self->ports_.activity->log_activity(std::move(input));
  });
}

// Whether typing the stored password may be offered: only for the login the
// session itself uses on a saved host, and only when a password is stored
// for it. The password is read only to learn that it exists.
bool TerminalService::sudo_offer_allowed(Store& store, const SessionInfo& info) const {
  if (!ports_.environment->sudo_assist()) return false;
  return account_password_of(store, info).has_value();
}

// A prompt that appears is announced only with an offer; one that goes away
// always withdraws whatever the interface shows.
void TerminalService::announce_sudo_prompt(const SessionInfo& info, bool waiting) const {
  if (waiting) {
    auto store = ports_.store->store();
    if (!store || !sudo_offer_allowed(**store, info)) return;
  }
  ports_.events->publish(Event(EventKind::SudoPrompt, SudoPromptChanged{info.id, waiting}));
}

void TerminalService::observe(SudoAnnouncer& sudo, const SessionInfo& info, const SessionEvent& event) const {
  const bool saved_host = info.host_id.has_value();
  const std::string label = session_activity_label(info.title, info.username, info.account_label, saved_host);
  const std::string account = session_activity_account(info.username, info.account_label);
  std::visit(Overloaded{
                 [&](const SessionEvent::Connected&) {
                   ActivityInput input(ActivityKind::SessionOpened, "Connected to " + label);
                   input.host_id = info.host_id;
                   input.account = account;
                   record_later(std::move(input));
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
                   record_later(std::move(input));
                 },
                 [&](const SessionEvent::SudoPrompt& prompt) { sudo.push(*this, info, prompt.waiting); },
             },
             event.value);
}

TerminalService::TerminalService(TerminalServicePorts ports)
    : ports_(std::move(ports)),
      events_(ports_.events->events()),
      prompts_(ports_.prompts->prompts()),
      blocking_(ports_.store->blocking_handle()),
      logs_(std::make_shared<SessionLogRegistry>()) {}

std::shared_ptr<TerminalService> TerminalService::create(TerminalServicePorts ports) {
  auto service = std::make_shared<TerminalService>(std::move(ports));
  service->sessions_ = std::make_shared<SessionManager>(service->events_, service->event_sink(),
                                                        service->ports_.clock, task_starter(service->ports_.connect));
  service->install_log_hook();
  return service;
}

SessionObserver TerminalService::event_sink() const {
  auto sudo = std::make_shared<SudoAnnouncer>(weak_from_this());
  return [weak = weak_from_this(), sudo = std::move(sudo)](const SessionInfo& info, const SessionEvent& event) {
    if (auto service = weak.lock()) service->observe(*sudo, info, event);
  };
}

TerminalService::Status TerminalService::session_input(const Uuid& session_id, std::string bytes) const {
  if (auto store = ports_.store->store(); !store) return tl::unexpected(std::move(store.error()));
  return sessions_->send(session_id, SessionCommand::input(SharedBytes(std::move(bytes))));
}

SessionConnector TerminalService::session_connector() const {
  return [weak = weak_from_this()](const Uuid& session_id) -> tl::expected<SessionConnectContext, CoreError> {
    auto service = weak.lock();
    if (!service) return tl::unexpected(stopped());
    return service->connect_context(session_id);
  };
}

TerminalService::Result<SessionConnectContext> TerminalService::connect_context(const Uuid& session_id) const {
  auto store = ports_.store->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto pool = ports_.connect->connection_pool();
  if (!pool) return tl::unexpected(CoreError::internal("the engine has no runtime for connections"));
  const auto keepalive = ports_.environment->keepalive();
  // The session is the origin of every question its login raises.
  SessionConnectContext context;
  context.pool = std::move(pool);
  context.ssh = make_ssh_context(LoginContext{*store, prompts_, session_id, std::nullopt, blocking_}, keepalive);
  return context;
}

TerminalService::Result<SecretBuffer> TerminalService::account_password(Store& store, const SessionInfo& info) const {
  return account_password_of(store, info);
}

std::shared_ptr<ConnectionPool> TerminalService::private_pool(const asio::any_io_executor& executor) const {
  return ConnectionPool::create(io_context_executor(executor), ports_.clock);
}

TerminalService::Result<SessionInfo> TerminalService::open(const SessionTarget& target, std::uint32_t cols,
                                                           std::uint32_t rows) const {
  auto store = ports_.store->store();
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
  SessionInfo info =
      sessions_->open(std::move(spec), target, host_id, profile_id, std::move(account), cols, rows, session_connector());
  return auto_start_log(**store, std::move(info));
}

asio::awaitable<void> TerminalService::stop(std::chrono::milliseconds limit) const {
  SessionManager& sessions = *sessions_;
  // Subscribed before the sessions are told to close: a task leaves the
  // registry and then announces it, so no departure goes unseen.
  EventBus::Receiver departures = events_.subscribe();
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
  if (auto pool = ports_.connect->connection_pool()) co_await pool->close_all();
}

TerminalService::Result<SessionInfo> TerminalService::session_info(const Uuid& session_id) const {
  return sessions_->info_of(session_id);
}

}  // namespace qor
