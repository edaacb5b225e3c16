#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace qor::test {

// `ssh-agent -D` on a socket in a private folder; point SSH_AUTH_SOCK (or
// IdentityAgent) at socket(). Stopping kills it and removes the folder.
class SshAgent {
 public:
  // Starts the agent and loads the given unencrypted keys.
  static tl::expected<SshAgent, std::string> start(const std::vector<std::filesystem::path>& keys = {});

  SshAgent(SshAgent&&) noexcept;
  SshAgent& operator=(SshAgent&&) noexcept;
  ~SshAgent();

  const std::filesystem::path& socket() const;
  pid_t pid() const;

  // ssh-add; a passphrase is answered through SSH_ASKPASS.
  tl::expected<void, std::string> add(const std::filesystem::path& key, const std::string& passphrase = {});
  // The public lines the agent holds (ssh-add -L); empty when none.
  tl::expected<std::vector<std::string>, std::string> list() const;
  void stop();

 private:
  struct Impl;
  explicit SshAgent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
