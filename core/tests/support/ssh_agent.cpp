#include "support/ssh_agent.hpp"

#include <optional>
#include <sstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

struct SshAgent::Impl {
  TempDir dir;
  std::optional<Process> process;
  std::filesystem::path socket;
  pid_t pid = -1;
};

SshAgent::SshAgent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshAgent::SshAgent(SshAgent&&) noexcept = default;
SshAgent& SshAgent::operator=(SshAgent&&) noexcept = default;
SshAgent::~SshAgent() { stop(); }

tl::expected<SshAgent, std::string> SshAgent::start(const std::vector<std::filesystem::path>& keys) {
  auto dir = TempDir::create("qor-agent");
  if (!dir) return tl::make_unexpected(dir.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*dir)});
  impl->socket = impl->dir / "agent.sock";
  auto log = impl->dir / "agent.log";
  auto process = Process::spawn({"ssh-agent", "-D", "-a", impl->socket.string()}, {.log = log});
  if (!process) return tl::make_unexpected(process.error());
  impl->pid = process->pid();
  impl->process = std::move(*process);

  SshAgent agent(std::move(impl));
  // The agent answers once its socket exists; ssh-add -l then exits 1 ("no
  // identities") rather than 2 (cannot connect).
  bool up = wait_until(
      [&agent] {
        if (!agent.impl_->process->running()) return true;
        if (!std::filesystem::exists(agent.impl_->socket)) return false;
        return run_command({"ssh-add", "-l"}, {.env = {{"SSH_AUTH_SOCK", agent.impl_->socket.string()}}})
                   .exit_code != 2;
      },
      std::chrono::seconds(10));
  if (!up || !agent.impl_->process->running()) {
    return tl::make_unexpected("ssh-agent did not start: " + read_file(log).value_or(""));
  }
  for (const auto& key : keys) {
    if (auto added = agent.add(key); !added) return tl::make_unexpected(added.error());
  }
  return agent;
}

const std::filesystem::path& SshAgent::socket() const { return impl_->socket; }
pid_t SshAgent::pid() const { return impl_->pid; }

tl::expected<void, std::string> SshAgent::add(const std::filesystem::path& key, const std::string& passphrase) {
  RunOptions run{.env = {{"SSH_AUTH_SOCK", impl_->socket.string()}}};
  std::optional<TempDir> secret_dir;
  if (!passphrase.empty()) {
    auto made = TempDir::create("qor-askpass");
    if (!made) return tl::make_unexpected(made.error());
    secret_dir = std::move(*made);
    auto secret = *secret_dir / "passphrase";
    auto script = *secret_dir / "askpass";
    if (auto w = write_file(secret, passphrase); !w) return tl::make_unexpected(w.error());
    // ssh-add asks again after a wrong passphrase until it gets none; the
    // second question is answered by failing, which ends it.
    auto asked = *secret_dir / "asked";
    if (auto w = write_file(script,
                            "#!/bin/sh\n[ -e " + shell_quote(asked.string()) + " ] && exit 1\n: > " +
                                shell_quote(asked.string()) + "\nexec cat " + shell_quote(secret.string()) + "\n",
                            std::filesystem::perms(0700));
        !w) {
      return tl::make_unexpected(w.error());
    }
    run.env.emplace_back("SSH_ASKPASS", script.string());
    run.env.emplace_back("SSH_ASKPASS_REQUIRE", "force");
  }
  auto result = run_command({"ssh-add", key.string()}, run);
  if (!result.ok()) return tl::make_unexpected("ssh-add failed: " + result.describe());
  return {};
}

tl::expected<std::vector<std::string>, std::string> SshAgent::list() const {
  auto result = run_command({"ssh-add", "-L"}, {.env = {{"SSH_AUTH_SOCK", impl_->socket.string()}}});
  if (result.exit_code == 1) return std::vector<std::string>{};
  if (!result.ok()) return tl::make_unexpected("ssh-add -L failed: " + result.describe());
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void SshAgent::stop() {
  if (!impl_) return;
  if (impl_->process) impl_->process->kill_tree();
  impl_->process.reset();
  impl_->dir.remove();
}

}  // namespace qor::test
