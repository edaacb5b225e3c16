#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qor::desktop {

enum class LockCause : std::uint8_t {
  // The computer is about to sleep (logind's PrepareForSleep).
  Suspend,
  // The login session was told to lock (logind's Lock signal).
  SessionLock,
  // The screen saver came on (org.freedesktop.ScreenSaver's ActiveChanged).
  ScreenSaver,
};

// Watches the desktop for sleep and screen locks: logind on the system bus
// (sleep through a delay inhibitor, so that the handler has run before the
// computer sleeps; the session's lock requests) and the screen saver on the
// session bus. Services that come and go later are picked up. Main thread
// only; the handler runs there.
class SessionLockWatch {
 public:
  using Handler = std::function<void(LockCause)>;

  static std::unique_ptr<SessionLockWatch> start(Handler handler);
  ~SessionLockWatch();
  SessionLockWatch(const SessionLockWatch&) = delete;
  SessionLockWatch& operator=(const SessionLockWatch&) = delete;

  // logind is on the system bus and its sleep signal is subscribed.
  bool logind_registered() const;
  // A screen saver is on the session bus and its signal is subscribed.
  bool screen_saver_registered() const;

  struct Impl;

 private:
  explicit SessionLockWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace qor::desktop
