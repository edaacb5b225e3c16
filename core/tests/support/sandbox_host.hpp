#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "support/endpoint.hpp"
#include "support/process.hpp"
#include "support/sshd_config.hpp"

namespace qor::test {

// A disposable copy of this machine to administer over SSH: sshd runs
// chrooted into an overlay of the root file system, in its own mount, PID,
// UTS and IPC namespaces, so users, sudoers, sshd configuration and packages changed in
// it live in a tmpfs layer and vanish when it stops. Several sandboxes run
// side by side on 127.0.0.2, 127.0.0.3, ... Needs root.
//
// Inside, the layout is a stock Debian host's: /etc/ssh/sshd_config (from
// the options; it includes sshd_config.d/*.conf first), fresh host keys in
// /etc/ssh, PAM on, StrictModes on, authorized keys in ~/.ssh, /run/sshd.pid.
// The options' authorized_keys are root's.
class SandboxHost {
 public:
  // Why sandboxes cannot run here, if they cannot; tests skip with it.
  static std::optional<std::string> unavailable_reason();
  static tl::expected<SandboxHost, std::string> start(SshdOptions options = {});

  SandboxHost(SandboxHost&&) noexcept;
  SandboxHost& operator=(SandboxHost&&) noexcept;
  ~SandboxHost();

  const std::string& host() const;
  std::uint16_t port() const;
  const std::vector<std::string>& host_keys() const;
  std::string known_hosts_line(std::string_view key_type = "ssh-ed25519") const;
  Endpoint endpoint(std::string user = "root") const;
  std::string log() const;
  // The sshd serving the sandbox (PID 1 of its namespace, as seen here).
  pid_t sshd_pid() const;

  // Runs `sh -c command` as root inside the sandbox, with a clean
  // environment, and waits for it.
  CommandResult run(const std::string& command, const std::string& input = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;

  // A user with a home folder and login shell; an empty password leaves the
  // account locked for password logins.
  tl::expected<void, std::string> add_user(const std::string& name, const std::string& password,
                                           const std::string& shell = "/bin/bash") const;
  // A sudoers drop-in giving the user every command, with or without asking
  // for the user's password.
  tl::expected<void, std::string> allow_sudo(const std::string& user, bool password_required) const;
  // Appends a line to the user's ~/.ssh/authorized_keys, with the owner and
  // modes StrictModes wants.
  tl::expected<void, std::string> authorize_key(const std::string& user, const std::string& public_line) const;
  tl::expected<void, std::string> write_file(const std::string& path, std::string_view content,
                                             const std::string& mode = "0644") const;
  tl::expected<std::string, std::string> read_file(const std::string& path) const;
  // Checks the configuration with `sshd -t` and then makes sshd re-read it
  // (SIGHUP); waits until it listens again.
  tl::expected<void, std::string> reload_sshd() const;

  // A reboot the sandbox can survive: the kernel's boot id becomes a file
  // of the sandbox's own /run (bound over it in the sandbox's mount
  // namespace only), and /usr/local/sbin/reboot, a second after it is run,
  // writes a new boot id, clears /run/reboot-required*, drops every SSH
  // connection and restarts sshd.
  tl::expected<void, std::string> install_reboot_standin() const;
  // The boot id the sandbox's programs read.
  std::string boot_id() const;

  // Kills everything in the sandbox; its mounts and files go with it.
  void stop();

 private:
  struct Impl;
  explicit SandboxHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test

// In a test body or SetUp: skip with the reason when sandboxes cannot run.
#define QOR_SKIP_WITHOUT_SANDBOX()                                               \
  do {                                                                           \
    if (auto qor_sandbox_reason = ::qor::test::SandboxHost::unavailable_reason()) \
      GTEST_SKIP() << *qor_sandbox_reason;                                       \
  } while (false)
