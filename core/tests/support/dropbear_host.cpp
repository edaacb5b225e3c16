#include "support/dropbear_host.hpp"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/keys.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/sshd_config.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

constexpr const char* kDropbear = "/usr/sbin/dropbear";

std::string real_home() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_dir;
  return {};
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal().string();
  auto f = folder.lexically_normal().string();
  if (!f.empty() && f.back() != '/') f += '/';
  return p.rfind(f, 0) == 0;
}

// dropbearkey prints "Public key portion is:" and then the line.
std::string public_line_from(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ssh-", 0) == 0 || line.rfind("ecdsa-", 0) == 0) return key_type_and_blob(line);
  }
  return {};
}

struct HostKeys {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> public_lines;
};

tl::expected<HostKeys, std::string> make_dropbear_keys(const std::filesystem::path& folder) {
  const std::vector<std::vector<std::string>> kinds{{"ed25519"}, {"ecdsa", "-s", "256"}, {"rsa", "-s", "2048"}};
  HostKeys keys;
  std::vector<CommandResult> results(kinds.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    keys.paths.push_back(folder / ("dropbear_" + kinds[i][0] + "_host_key"));
    std::vector<std::string> argv{"dropbearkey", "-f", keys.paths.back().string(), "-t"};
    argv.insert(argv.end(), kinds[i].begin(), kinds[i].end());
    workers.emplace_back([argv = std::move(argv), &result = results[i]] { result = run_command(argv); });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& result : results) {
    if (!result.ok()) return tl::make_unexpected("dropbearkey failed: " + result.describe());
    auto line = public_line_from(result.out + result.err);
    if (line.empty()) return tl::make_unexpected("dropbearkey printed no public key: " + result.describe());
    keys.public_lines.push_back(line);
  }
  return keys;
}

tl::expected<void, std::string> make_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
  if (ec) return tl::make_unexpected("mkdir " + path.string() + ": " + ec.message());
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  return {};
}

}  // namespace

struct DropbearHost::Impl {
  TempDir dir;
  std::optional<Process> process;
  Endpoint endpoint;
  std::filesystem::path home;
  std::filesystem::path log_path;
  pid_t pid = -1;
};

DropbearHost::DropbearHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DropbearHost::DropbearHost(DropbearHost&&) noexcept = default;
DropbearHost& DropbearHost::operator=(DropbearHost&&) noexcept = default;
DropbearHost::~DropbearHost() { stop(); }

std::optional<std::string> DropbearHost::unavailable_reason() {
  if (::geteuid() != 0) {
    return "Dropbear test hosts need root: Dropbear 2022.83 reads authorized keys only from the real home "
           "folder, so the fixture mounts its own folder over it in a private mount namespace";
  }
  if (::access(kDropbear, X_OK) != 0) return std::string("Dropbear is not installed (") + kDropbear + ")";
  return std::nullopt;
}

tl::expected<DropbearHost, std::string> DropbearHost::start(DropbearOptions options) {
  if (auto reason = unavailable_reason()) return tl::make_unexpected(*reason);
  if (!is_loopback(options.listen_address)) {
    return tl::make_unexpected("test servers listen on loopback only, not " + options.listen_address);
  }
  auto dir = TempDir::create("qor-dropbear");
  if (!dir) return tl::make_unexpected(dir.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*dir)});
  const auto& folder = impl->dir.path();
  std::string home_of_user = real_home();
  if (home_of_user.empty() || home_of_user == "/") {
    return tl::make_unexpected("the user has no home folder to mount over: '" + home_of_user + "'");
  }
  if (is_inside(folder, home_of_user)) {
    return tl::make_unexpected("the temporary folder " + folder.string() + " lies inside the home folder " +
                               home_of_user + ", which the server's namespace hides; set TMPDIR elsewhere");
  }

  auto keys = make_dropbear_keys(folder);
  if (!keys) return tl::make_unexpected(keys.error());
  impl->home = folder / "home";
  if (auto made = make_private_dir(impl->home); !made) return tl::make_unexpected(made.error());
  if (auto made = make_private_dir(impl->home / ".ssh"); !made) return tl::make_unexpected(made.error());
  if (auto w = write_file(impl->home / ".ssh" / "authorized_keys", join_lines(options.authorized_keys)); !w) {
    return tl::make_unexpected(w.error());
  }

  impl->endpoint.host = options.listen_address;
  impl->endpoint.user = current_user_name();
  impl->endpoint.host_keys = keys->public_lines;
  impl->log_path = folder / "dropbear.log";

  auto server = start_listening_server(
      "dropbear", options.listen_address, impl->log_path,
      [&](std::uint16_t port) -> tl::expected<std::vector<std::string>, std::string> {
        // The shell replaces itself with dropbear, so the spawned pid is the
        // server's.
        std::vector<std::string> argv{"unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$1\" \"$2\" || exit 1; shift 2; exec \"$@\"",
                                      "qor-dropbear",
                                      impl->home.string(),
                                      home_of_user,
                                      kDropbear,
                                      "-F",
                                      "-E",
                                      "-m",
                                      "-p",
                                      options.listen_address + ":" + std::to_string(port),
                                      "-P",
                                      (folder / "dropbear.pid").string()};
        for (const auto& key : keys->paths) {
          argv.push_back("-r");
          argv.push_back(key.string());
        }
        if (!options.password_login) argv.push_back("-s");
        if (!options.forwarding) {
          argv.push_back("-j");
          argv.push_back("-k");
        }
        return argv;
      });
  if (!server) return tl::make_unexpected(server.error());
  impl->endpoint.port = server->port;
  impl->pid = server->process.pid();
  impl->process = std::move(server->process);
  return DropbearHost(std::move(impl));
}

const std::string& DropbearHost::host() const { return impl_->endpoint.host; }
std::uint16_t DropbearHost::port() const { return impl_->endpoint.port; }
const std::string& DropbearHost::user() const { return impl_->endpoint.user; }
const std::vector<std::string>& DropbearHost::host_keys() const { return impl_->endpoint.host_keys; }
std::string DropbearHost::known_hosts_line(std::string_view key_type) const {
  return impl_->endpoint.known_hosts_line(key_type);
}
Endpoint DropbearHost::endpoint() const { return impl_->endpoint; }
std::string DropbearHost::log() const { return read_file(impl_->log_path).value_or(""); }
pid_t DropbearHost::pid() const { return impl_->pid; }
const std::filesystem::path& DropbearHost::home() const { return impl_->home; }

tl::expected<void, std::string> DropbearHost::set_authorized_keys(const std::vector<std::string>& lines) {
  return write_file(impl_->home / ".ssh" / "authorized_keys", join_lines(lines));
}

void DropbearHost::stop() {
  if (!impl_) return;
  if (impl_->process) impl_->process->kill_tree();
  impl_->process.reset();
  impl_->dir.remove();
}

}  // namespace qor::test
