#include "support/sshd_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/net.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// sshd started as root separates privileges into a chroot at this compiled
// in path; openssh-server's tmpfiles entry normally creates it at boot, but a
// machine that never started the ssh service lacks it.
tl::expected<void, std::string> ensure_privsep_dir() {
  if (::geteuid() != 0) return {};
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    return tl::make_unexpected(std::string("mkdir /run/sshd: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

struct SshdHost::Impl {
  TempDir dir;
  std::optional<Process> process;
  Endpoint endpoint;
  std::filesystem::path log_path;
  std::filesystem::path authorized_keys;
  pid_t pid = -1;
};

SshdHost::SshdHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshdHost::SshdHost(SshdHost&&) noexcept = default;
SshdHost& SshdHost::operator=(SshdHost&&) noexcept = default;
SshdHost::~SshdHost() { stop(); }

tl::expected<SshdHost, std::string> SshdHost::start(SshdOptions options) {
  if (!is_loopback(options.listen_address)) {
    return tl::make_unexpected("test servers listen on loopback only, not " + options.listen_address);
  }
  if (auto made = ensure_privsep_dir(); !made) return tl::make_unexpected(made.error());
  auto dir = TempDir::create("qor-sshd");
  if (!dir) return tl::make_unexpected(dir.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*dir)});
  const auto& folder = impl->dir.path();

  auto keys = options.shared_host_keys ? copy_shared_host_keys(folder) : copy_distinct_host_keys(folder);
  if (!keys) return tl::make_unexpected(keys.error());
  auto public_keys = host_public_keys(*keys);
  if (!public_keys) return tl::make_unexpected(public_keys.error());

  SshdFiles files;
  files.host_keys = *keys;
  impl->authorized_keys = folder / "authorized_keys";
  files.authorized_keys_file = impl->authorized_keys.string();
  files.trusted_user_ca_keys_file = folder / "trusted_user_ca_keys";
  // StrictModes would reject the temporary folder's owner checks for an
  // ordinary user's server; PAM needs root and is only worth it for
  // keyboard-interactive.
  files.strict_modes = false;
  files.use_pam = options.kbd_interactive && ::geteuid() == 0;
  // sshd always starts sessions in the real home folder, but HOME, and with
  // it the shell's start-up files and every ~ path, points here.
  files.session_home = folder / "home";
  std::error_code ec;
  std::filesystem::create_directory(files.session_home, ec);
  if (ec) return tl::make_unexpected("mkdir " + files.session_home.string() + ": " + ec.message());
  std::filesystem::permissions(files.session_home, std::filesystem::perms::owner_all, ec);
  if (auto w = write_file(impl->authorized_keys, join_lines(options.authorized_keys)); !w) {
    return tl::make_unexpected(w.error());
  }
  if (auto w = write_file(files.trusted_user_ca_keys_file, join_lines(options.trusted_user_ca_keys)); !w) {
    return tl::make_unexpected(w.error());
  }

  impl->endpoint.host = options.listen_address;
  impl->endpoint.user = current_user_name();
  impl->endpoint.host_keys = std::move(*public_keys);
  impl->log_path = folder / "sshd.log";
  auto config_path = folder / "sshd_config";

  auto server = start_listening_server(
      "sshd", options.listen_address, impl->log_path,
      [&](std::uint16_t port) -> tl::expected<std::vector<std::string>, std::string> {
        if (auto w = write_file(config_path, make_sshd_config(options, port, files)); !w) {
          return tl::make_unexpected(w.error());
        }
        return std::vector<std::string>{kSshd, "-D", "-e", "-f", config_path.string()};
      });
  if (!server) return tl::make_unexpected(server.error());
  impl->endpoint.port = server->port;
  impl->pid = server->process.pid();
  impl->process = std::move(server->process);
  return SshdHost(std::move(impl));
}

const std::string& SshdHost::host() const { return impl_->endpoint.host; }
std::uint16_t SshdHost::port() const { return impl_->endpoint.port; }
const std::string& SshdHost::user() const { return impl_->endpoint.user; }
const std::vector<std::string>& SshdHost::host_keys() const { return impl_->endpoint.host_keys; }
std::string SshdHost::known_hosts_line(std::string_view key_type) const {
  return impl_->endpoint.known_hosts_line(key_type);
}
Endpoint SshdHost::endpoint() const { return impl_->endpoint; }
std::string SshdHost::log() const { return read_file(impl_->log_path).value_or(""); }
pid_t SshdHost::pid() const { return impl_->pid; }
const std::filesystem::path& SshdHost::folder() const { return impl_->dir.path(); }
std::filesystem::path SshdHost::home() const { return impl_->dir.path() / "home"; }

tl::expected<void, std::string> SshdHost::set_authorized_keys(const std::vector<std::string>& lines) {
  return write_file(impl_->authorized_keys, join_lines(lines));
}

void SshdHost::stop() {
  if (!impl_) return;
  if (impl_->process) impl_->process->kill_tree();
  impl_->process.reset();
  impl_->dir.remove();
}

}  // namespace qor::test
