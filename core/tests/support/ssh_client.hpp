#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/endpoint.hpp"
#include "support/process.hpp"

namespace qor::test {

// How the system's OpenSSH client should log in. Nothing from the real
// ~/.ssh or a running agent is used unless asked for here.
struct SshLogin {
  std::optional<std::filesystem::path> identity;      // -i, with IdentitiesOnly
  std::optional<std::string> password;                // answered through SSH_ASKPASS
  std::optional<std::filesystem::path> agent_socket;  // SSH_AUTH_SOCK
  std::vector<std::string> options;                   // extra "-o" values, e.g. "ProxyJump=none"
  std::vector<std::string> arguments;                 // other ssh arguments, e.g. {"-W", "host:port"}
  std::string input;                                  // the remote command's stdin
  std::chrono::milliseconds timeout{20000};
};

// `ssh ... user@host command` with strict host-key checking against the
// endpoint's keys; an empty command sends none (for -W, -N).
CommandResult ssh_run(const Endpoint& endpoint, const SshLogin& login, const std::string& command);

// `sftp -b -` with the batch on stdin.
CommandResult sftp_batch(const Endpoint& endpoint, const SshLogin& login, const std::string& batch);

// The methods the server offers before any authentication, e.g.
// {"publickey", "password"}; empty when it could not be asked.
std::vector<std::string> offered_auth_methods(const Endpoint& endpoint);

}  // namespace qor::test
