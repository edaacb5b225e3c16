#pragma once

// A stand-in for a Windows host's SSH account on a sandbox host: the
// account's login shell plays cmd.exe or PowerShell as far as the command
// runner can tell. It answers the platform probe as the chosen shell, accepts
// only the fixed PowerShell launch line (whose encoded bootstrap must be the
// one given), reads the Base64 script line from standard input, keeps the
// decoded script and the rest of the input in the home folder, and answers
// with recorded output, error text and status, or echoes the script back
// when nothing is recorded. An empty script line gives status 90, as the
// real bootstrap does. A terminal session to the account gets /bin/sh.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "support/sandbox_host.hpp"

namespace qor::test {

// `mute` answers the probe with nothing at all, as a shell would that
// neither expands nor echoes it.
enum class StandInShell { cmd, powershell, mute };

struct StandInAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

class PowerShellStandIn {
 public:
  // Creates `user` with the stand-in as login shell and `public_key_line`
  // authorized; `bootstrap` is the bootstrap text the launch line must carry.
  static tl::expected<PowerShellStandIn, std::string> install(const SandboxHost& host, std::string user,
                                                              StandInShell shell, const std::string& bootstrap,
                                                              const std::string& public_key_line);

  // The next runs answer this way.
  tl::expected<void, std::string> record(const StandInAnswer& answer) const;
  // Runs whose script holds `marker` (one line) answer this way, ahead of
  // record()'s answer; the answer given last for a marker wins.
  tl::expected<void, std::string> record_for(const std::string& marker, const StandInAnswer& answer) const;
  // Back to echoing the script (answers by marker stay).
  tl::expected<void, std::string> forget_answer() const;
  // Every script launched so far, in order.
  tl::expected<std::vector<std::string>, std::string> scripts() const;
  // The script the last launch decoded, byte for byte, and the input after it.
  tl::expected<std::string, std::string> last_script() const;
  tl::expected<std::string, std::string> last_input() const;

  const std::string& user() const { return user_; }

 private:
  PowerShellStandIn(const SandboxHost& host, std::string user, std::string home)
      : host_(&host), user_(std::move(user)), home_(std::move(home)) {}
  const SandboxHost* host_;
  std::string user_;
  std::string home_;
  mutable int marked_ = 0;
};

}  // namespace qor::test
