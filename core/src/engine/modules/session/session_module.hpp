#pragma once

// Terminal sessions as a module: sessions, their logs, clips, profiles,
// highlight sets and sending text. The session registry and the session logs
// live in the terminal service the engine builds at start (the desktop's
// keystrokes reach them without a request), so the handlers reach them
// through `TerminalSessions`. A lock that closes open work closes every
// session.

#include <memory>

#include "qor/module/module.hpp"
#include "qor/session/terminal_sessions.hpp"

namespace qor {

class SessionModule final : public Module {
 public:
  explicit SessionModule(std::shared_ptr<ModuleContext> context);

  TerminalSessions& terminals() const noexcept { return terminals_; }
  SessionManager& sessions() const noexcept { return terminals_.sessions(); }

  void on_locking() override;

 private:
  TerminalSessions& terminals_;
};

}  // namespace qor
