#pragma once

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "support/process.hpp"

namespace qor::test {

// A private Secret Service for keyring tests: a session D-Bus daemon and an
// unlocked gnome-keyring-daemon (password "qorvane-test"), both children of
// this process, with their home, data and runtime folders in a temporary
// folder, so no real keyring is touched and no desktop session or display
// is needed. Works as root.
//
// GDBus and libsecret keep their session-bus connection for the life of the
// process, so one session serves the whole test binary: shared() starts it
// on first use, points DBUS_SESSION_BUS_ADDRESS of this process at it, and
// stops both daemons when the process exits. Start it before anything in
// the process touches the session bus.
class KeyringSession {
 public:
  static tl::expected<KeyringSession*, std::string> shared();

  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  const std::string& bus_address() const;
  // The environment of a child process that should use this keyring.
  EnvChanges env() const;
  // secret-tool (libsecret-tools) against this keyring; `input` is its stdin.
  CommandResult secret_tool(const std::vector<std::string>& args, const std::string& input = {}) const;

 private:
  struct Impl;
  explicit KeyringSession(std::unique_ptr<Impl> impl);
  static tl::expected<std::unique_ptr<KeyringSession>, std::string> start();
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
