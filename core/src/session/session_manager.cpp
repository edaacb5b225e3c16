#include "qor/session/session_manager.hpp"

#include <algorithm>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/session/output_pipeline.hpp"
#include "qor/log/log.hpp"

namespace qor {
namespace {

constexpr Logger kSessionManagerLog{"qor::session"};

std::uint32_t clamp_size(std::uint32_t value) { return std::clamp(value, kTerminalSizeMin, kTerminalSizeMax); }

}  // namespace

CoreError session_not_found(const Uuid& id) { return CoreError::not_found("session " + id.to_string()); }

CoreError session_ended(const Uuid& id) { return CoreError::not_found("session " + id.to_string() + " has ended"); }

// --- Registry --------------------------------------------------------------------

std::shared_ptr<SessionHandle> SessionRegistry::find(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

void SessionRegistry::insert(std::shared_ptr<SessionHandle> handle) {
  std::shared_ptr<SessionHandle> replaced;  // released after the lock
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[handle->id];
  replaced = std::exchange(slot, std::move(handle));
}

bool SessionRegistry::remove(const Uuid& id) {
  std::shared_ptr<SessionHandle> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  removed = std::move(found->second);
  sessions_.erase(found);
  return true;
}

std::vector<Uuid> SessionRegistry::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<Uuid> ids;
  ids.reserve(sessions_.size());
  for (const auto& entry : sessions_) ids.push_back(entry.first);
  return ids;
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// --- Manager ---------------------------------------------------------------------

SessionManager::SessionManager(EventBus events, SessionObserver observer, std::shared_ptr<Clock> clock,
                               SessionTaskStarter start_task)
    : registry_(std::make_shared<SessionRegistry>()),
      events_(std::move(events)),
      observer_(std::move(observer)),
      clock_(std::move(clock)),
      start_task_(std::move(start_task)) {}

void SessionManager::set_log_hook(std::shared_ptr<SessionLogHook> hook) {
  std::lock_guard lock(hook_mutex_);
  log_hook_ = std::move(hook);
}

SessionManager::Result<std::shared_ptr<SessionHandle>> SessionManager::get(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle;
}

SessionInfo SessionManager::open(ConnectSpec spec, SessionTarget target, std::optional<Uuid> host_id,
                                 std::optional<Uuid> profile_id, SessionAccount account, std::uint32_t cols,
                                 std::uint32_t rows, SessionConnector connector) {
  const Uuid id = Uuid::v4();

  SessionInfo info;
  info.id = id;
  info.title = spec.label;
  info.username = std::move(account.username);
  info.account_label = std::move(account.account_label);
  info.account_id = account.account_id;
  info.admin = account.admin;
  info.target = std::move(target);
  info.host_id = host_id;
  info.profile_id = profile_id;
  info.state = SessionState::connecting();
  info.cols = std::max(cols, kTerminalSizeMin);
  info.rows = std::max(rows, kTerminalSizeMin);

  auto [sender, receiver] = make_session_command_queue();
  auto handle = std::make_shared<SessionHandle>(id, std::move(spec), std::move(sender), info);
  registry_->insert(handle);
  events_.publish(Event(EventKind::SessionChanged, SessionChanged{info}));
  kSessionManagerLog.info("session opened", {{"session", id.to_string()}});

  std::shared_ptr<SessionLogHook> hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = log_hook_;
  }
  SessionTaskStart start{
      SessionContext{id, std::move(handle), events_, observer_, std::move(hook), clock_},
      std::move(connector),
      registry_,
      std::move(receiver),
  };
  start_task_(std::move(start));
  return info;
}

SessionManager::Status SessionManager::send(const Uuid& id, SessionCommand command) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  if (!handle->commands.send(std::move(command))) return tl::unexpected(session_ended(id));
  return {};
}

SessionManager::Status SessionManager::resize(const Uuid& id, std::uint32_t cols, std::uint32_t rows) const {
  return send(id, SessionCommand::resize(clamp_size(cols), clamp_size(rows)));
}

std::vector<SessionInfo> SessionManager::list() const {
  std::vector<SessionInfo> infos;
  registry_->for_each([&](const SessionHandle& handle) { infos.push_back(handle.info.copy()); });
  // Titles compare as UTF-8 bytes (std::string compares chars, which may be
  // signed), and equal titles keep the map's order.
  std::stable_sort(infos.begin(), infos.end(), [](const SessionInfo& a, const SessionInfo& b) {
    return std::lexicographical_compare(a.title.begin(), a.title.end(), b.title.begin(), b.title.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  });
  return infos;
}

void SessionManager::close_all() const {
  for (const Uuid& id : registry_->ids()) (void)send(id, SessionCommand::close());
}

SessionManager::Result<SessionSubscription> SessionManager::subscribe(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->replay.with([&](const OutputBuffer& buffer) {
    auto home = [weak = std::weak_ptr<SessionHandle>(handle)] {
      auto alive = weak.lock();
      return alive ? alive->home.copy() : asio::any_io_executor();
    };
    return SessionSubscription{buffer.replay(), handle->output.subscribe(), std::move(home)};
  });
}

SessionManager::Result<SessionSource> SessionManager::info(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->info.with([&](const SessionInfo& info) {
    return SessionSource{handle->spec, info.target, info.host_id, info.profile_id};
  });
}

SessionManager::Result<SessionInfo> SessionManager::info_of(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->info.copy();
}

SessionManager::Result<SessionAccount> SessionManager::duplicate_spec(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->info.with([](const SessionInfo& info) {
    return SessionAccount{info.username, info.account_label, info.account_id, info.admin};
  });
}

SessionManager::Result<std::optional<Uuid>> SessionManager::log_target(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->info.with([](const SessionInfo& info) { return info.host_id; });
}

SessionManager::Result<SessionInfo> SessionManager::set_logging(const Uuid& id, bool on,
                                                                std::optional<std::string> log_path) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return *change_session_info(*handle, events_, [&](SessionInfo& info) {
    info.logging = on;
    info.log_path = on ? std::move(log_path) : std::nullopt;
    return true;
  });
}

SessionManager::Result<bool> SessionManager::bracketed_paste(const Uuid& id) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  return handle->paste.with([](const BracketedPasteTracker& tracker) { return tracker.enabled(); });
}

SessionManager::Result<bool> SessionManager::send_sudo_password(const Uuid& id, std::string_view password) const {
  auto handle = registry_->find(id);
  if (!handle) return tl::unexpected(session_not_found(id));
  const std::string& user = handle->spec.username;
  return handle->sudo.with([&](SudoPromptWatcher& watcher) -> Result<bool> {
    if (!watcher.is_waiting(user)) return false;
    std::string bytes;
    bytes.reserve(password.size() + 1);
    bytes.append(password);
    bytes.push_back('\r');
    if (!handle->commands.send(SessionCommand::input(SharedBytes::wiped_on_release(std::move(bytes))))) {
      return tl::unexpected(session_ended(id));
    }
    watcher.mark_answered();
    return true;
  });
}

}  // namespace qor
