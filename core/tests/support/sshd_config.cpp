#include "support/sshd_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

const char* yes_no(bool value) { return value ? "yes" : "no"; }

bool starts_match_block(const std::string& line) {
  auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string word = line.substr(first, 5);
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "match";
}

}  // namespace

std::string make_sshd_config(const SshdOptions& options, std::uint16_t port, const SshdFiles& files) {
  std::string text;
  auto line = [&text](const std::string& value) { text += value + "\n"; };
  std::size_t match_at = options.extra_config.size();
  for (std::size_t i = 0; i < options.extra_config.size(); ++i) {
    if (starts_match_block(options.extra_config[i])) {
      match_at = i;
      break;
    }
  }
  for (std::size_t i = 0; i < match_at; ++i) line(options.extra_config[i]);

  if (files.include_drop_ins) line("Include /etc/ssh/sshd_config.d/*.conf");
  line("ListenAddress " + options.listen_address + ":" + std::to_string(port));
  for (const auto& key : files.host_keys) line("HostKey " + key.string());
  line("PidFile " + files.pid_file);
  line(std::string("StrictModes ") + yes_no(files.strict_modes));
  line(std::string("UsePAM ") + yes_no(files.use_pam));
  line("PermitRootLogin yes");
  line(std::string("PubkeyAuthentication ") + yes_no(options.pubkey_login));
  line(std::string("PasswordAuthentication ") + yes_no(options.password_login));
  line(std::string("KbdInteractiveAuthentication ") + yes_no(options.kbd_interactive));
  line("PermitEmptyPasswords no");
  if (!options.authentication_methods.empty()) line("AuthenticationMethods " + options.authentication_methods);
  line("AuthorizedKeysFile " + files.authorized_keys_file);
  if (!options.trusted_user_ca_keys.empty()) line("TrustedUserCAKeys " + files.trusted_user_ca_keys_file.string());
  if (!files.session_home.empty()) {
    line("SetEnv HOME=" + files.session_home.string());
    line("PermitUserRC no");
  }
  if (options.sftp) {
    line(files.session_home.empty() ? "Subsystem sftp internal-sftp"
                                    : "Subsystem sftp internal-sftp -d " + files.session_home.string());
  }
  line(std::string("AllowTcpForwarding ") + yes_no(options.forwarding));
  line(std::string("AllowStreamLocalForwarding ") + yes_no(options.forwarding));
  line("AllowAgentForwarding yes");
  line("X11Forwarding no");
  line("PrintMotd no");
  line("PrintLastLog no");
  // A pooled connection carries many channels and benchmarks open many
  // connections at once; the stock limits (10 sessions, 10 unauthenticated
  // connections) would drop some at random.
  line("MaxSessions 64");
  line("MaxStartups 64:30:128");
  line("LoginGraceTime 30");
  line("LogLevel VERBOSE");

  for (std::size_t i = match_at; i < options.extra_config.size(); ++i) line(options.extra_config[i]);
  return text;
}

tl::expected<std::vector<std::filesystem::path>, std::string> make_host_keys(const std::filesystem::path& folder) {
  const std::vector<std::vector<std::string>> kinds{{"ed25519"}, {"ecdsa", "-b", "256"}, {"rsa", "-b", "2048"}};
  std::vector<std::filesystem::path> paths;
  std::vector<CommandResult> results(kinds.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    paths.push_back(folder / ("ssh_host_" + kinds[i][0] + "_key"));
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", "qor-test-host", "-f", paths.back().string(),
                                  "-t"};
    argv.insert(argv.end(), kinds[i].begin(), kinds[i].end());
    // RSA generation takes a good part of a second; run the three at once.
    workers.emplace_back([argv = std::move(argv), &result = results[i]] { result = run_command(argv); });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& result : results) {
    if (!result.ok()) return tl::make_unexpected("ssh-keygen failed: " + result.describe());
  }
  return paths;
}

namespace {

// Copies the private keys and their public halves into folder, the private
// ones readable by their owner alone (sshd refuses others).
tl::expected<std::vector<std::filesystem::path>, std::string> copy_host_keys(
    const std::vector<std::filesystem::path>& keys, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& key : keys) {
    for (const auto& file : {key, std::filesystem::path(key.string() + ".pub")}) {
      std::error_code ec;
      std::filesystem::copy_file(file, folder / file.filename(), std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return tl::make_unexpected("copy " + file.string() + ": " + ec.message());
    }
    std::error_code ec;
    std::filesystem::permissions(folder / key.filename(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec) return tl::make_unexpected("chmod " + key.filename().string() + ": " + ec.message());
    paths.push_back(folder / key.filename());
  }
  return paths;
}

std::vector<std::filesystem::path> key_paths_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const char* kind : {"ed25519", "ecdsa", "rsa"}) paths.push_back(folder / ("ssh_host_" + std::string(kind) + "_key"));
  return paths;
}

}  // namespace

tl::expected<std::vector<std::filesystem::path>, std::string> copy_shared_host_keys(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::optional<TempDir> made_in;
  static std::vector<std::filesystem::path> made;
  std::lock_guard lock(mutex);
  if (!made_in) {
    auto dir = TempDir::create("qor-host-keys");
    if (!dir) return tl::make_unexpected(dir.error());
    auto keys = make_host_keys(dir->path());
    if (!keys) return tl::make_unexpected(keys.error());
    made_in.emplace(std::move(*dir));
    made = std::move(*keys);
  }
  return copy_host_keys(made, folder);
}

tl::expected<std::vector<std::filesystem::path>, std::string> copy_distinct_host_keys(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static int next = 0;
  std::lock_guard lock(mutex);
  const auto store = std::filesystem::temp_directory_path() / ("qor-test-host-keys-" + std::to_string(::getuid()));
  const auto set = store / std::to_string(next++);
  std::error_code ec;
  if (!std::filesystem::exists(set / "ssh_host_rsa_key.pub", ec)) {
    // Made aside and renamed into place whole: another test binary may be
    // making the same set at the same moment, and one of the two wins.
    std::filesystem::create_directories(store, ec);
    const auto making = store / ("making-" + std::to_string(::getpid()) + "-" + set.filename().string());
    std::filesystem::remove_all(making, ec);
    std::filesystem::create_directories(making, ec);
    if (ec) return tl::make_unexpected("create " + making.string() + ": " + ec.message());
    auto keys = make_host_keys(making);
    if (!keys) return tl::make_unexpected(keys.error());
    std::filesystem::rename(making, set, ec);
    if (ec) std::filesystem::remove_all(making, ec);
  }
  return copy_host_keys(key_paths_in(set), folder);
}

tl::expected<std::vector<std::string>, std::string> host_public_keys(const std::vector<std::filesystem::path>& keys) {
  std::vector<std::string> lines;
  for (const auto& key : keys) {
    auto pub = key;
    pub += ".pub";
    auto text = read_file(pub);
    if (!text) return tl::make_unexpected(text.error());
    lines.push_back(key_type_and_blob(*text));
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string current_user_name() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return std::to_string(::geteuid());
}

}  // namespace qor::test
