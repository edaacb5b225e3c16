#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "support/endpoint.hpp"

namespace qor::test {

struct DropbearOptions {
  std::string listen_address = "127.0.0.1";
  bool password_login = false;
  std::vector<std::string> authorized_keys;  // lines accepted for the login user
  bool forwarding = true;                    // local and remote TCP forwarding
};

// Dropbear as a second, independent SSH server, on a free loopback port with
// host keys made by dropbearkey, logging in the test's own user.
//
// Dropbear 2022.83 reads authorized keys only from <home>/.ssh/authorized_keys
// of the login user, with the home folder taken from the password database.
// So the server runs in a private mount namespace in which the fixture's
// folder is bind-mounted over the user's home: it reads the fixture's keys,
// sessions see that folder as their home, and the real one is never touched.
// That mount needs root; unavailable_reason() says why a test must skip.
class DropbearHost {
 public:
  static std::optional<std::string> unavailable_reason();
  static tl::expected<DropbearHost, std::string> start(DropbearOptions options = {});

  DropbearHost(DropbearHost&&) noexcept;
  DropbearHost& operator=(DropbearHost&&) noexcept;
  ~DropbearHost();

  const std::string& host() const;
  std::uint16_t port() const;
  const std::string& user() const;
  const std::vector<std::string>& host_keys() const;  // ed25519, ecdsa, rsa
  std::string known_hosts_line(std::string_view key_type = "ssh-ed25519") const;
  Endpoint endpoint() const;
  std::string log() const;
  pid_t pid() const;
  // What sessions see as the home folder (mounted over the real one).
  const std::filesystem::path& home() const;

  tl::expected<void, std::string> set_authorized_keys(const std::vector<std::string>& lines);
  void stop();

 private:
  struct Impl;
  explicit DropbearHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
