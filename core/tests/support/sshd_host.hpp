#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "support/endpoint.hpp"
#include "support/sshd_config.hpp"

namespace qor::test {

// OpenSSH's sshd on a free loopback port, running as the test's own user
// with host keys, configuration and authorized keys in a private temporary
// folder (the real ~/.ssh is never read). Logins are as that user; their
// HOME is a folder of the fixture, though sshd still starts the shell in the
// user's real home directory, so tests write to ~/ paths, not relative ones.
//
//   auto host = SshdHost::start({.authorized_keys = {key->public_text}});
//   ASSERT_TRUE(host) << host.error();
//   ssh_run(host->endpoint(), {.identity = key->private_path}, "true");
//
// Password and keyboard-interactive logins need a user with a password,
// which only a SandboxHost has; here those options only change what the
// server offers (keyboard-interactive goes through PAM when run as root).
class SshdHost {
 public:
  static tl::expected<SshdHost, std::string> start(SshdOptions options = {});

  SshdHost(SshdHost&&) noexcept;
  SshdHost& operator=(SshdHost&&) noexcept;
  ~SshdHost();

  const std::string& host() const;
  std::uint16_t port() const;
  const std::string& user() const;
  // "type base64" for each host key (ed25519, ecdsa, rsa).
  const std::vector<std::string>& host_keys() const;
  std::string known_hosts_line(std::string_view key_type = "ssh-ed25519") const;
  Endpoint endpoint() const;
  // What sshd wrote so far (its -e output): put it in failure messages.
  std::string log() const;
  pid_t pid() const;
  // The private folder; sessions and sftp see folder()/home as HOME.
  const std::filesystem::path& folder() const;
  std::filesystem::path home() const;

  // Replaces the accepted keys; sshd reads the file at each login.
  tl::expected<void, std::string> set_authorized_keys(const std::vector<std::string>& lines);
  // Kills sshd and every session it started, and removes the folder.
  void stop();

 private:
  struct Impl;
  explicit SshdHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
