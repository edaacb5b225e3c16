#include "support/sandbox_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "support/net.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

// Runs as PID 1 of the new namespaces (unshare --fork), with private mount
// propagation so nothing mounted here is seen outside. $1 is the fixture's
// folder. The overlay's upper layer lives on a tmpfs that exists only in
// this namespace, so every change is gone with it.
constexpr const char* kSetupScript = R"SH(set -eu
S=$1
R=$S/ns/root
mount -t tmpfs -o mode=0700 qor-sandbox "$S/ns"
mkdir "$S/ns/upper" "$S/ns/work" "$R"
mount -t overlay qor-sandbox -o "lowerdir=/,upperdir=$S/ns/upper,workdir=$S/ns/work" "$R"
mount -t proc proc "$R/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$R/sys"
mount -t tmpfs -o mode=0755,nosuid qor-sandbox-dev "$R/dev"
for node in null zero full random urandom tty; do
  : > "$R/dev/$node"
  mount --bind "/dev/$node" "$R/dev/$node"
done
mkdir "$R/dev/pts" "$R/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$R/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev qor-sandbox-shm "$R/dev/shm"
ln -s pts/ptmx "$R/dev/ptmx"
ln -s /proc/self/fd "$R/dev/fd"
ln -s /proc/self/fd/0 "$R/dev/stdin"
ln -s /proc/self/fd/1 "$R/dev/stdout"
ln -s /proc/self/fd/2 "$R/dev/stderr"
mount -t tmpfs -o mode=0755,nosuid,nodev qor-sandbox-run "$R/run"
mkdir -m 0755 "$R/run/sshd"
mkdir -m 1777 "$R/run/lock"
mount -t tmpfs -o mode=1777,nosuid,nodev qor-sandbox-tmp "$R/tmp"
rm -f "$R"/etc/ssh/ssh_host_*
cp "$S"/keys/ssh_host_* "$R/etc/ssh/"
rm -rf "$R/etc/ssh/sshd_config.d"
mkdir -m 0755 "$R/etc/ssh/sshd_config.d"
cp "$S/sshd_config" "$R/etc/ssh/sshd_config"
cp "$S/trusted_user_ca_keys" "$R/etc/ssh/trusted_user_ca_keys"
# Tests wait on every failed password: drop pam_unix's two-second delay.
sed -i '/^auth.*pam_unix\.so/s/$/ nodelay/' "$R/etc/pam.d/common-auth"
# Root's start-up files are Debian's defaults, not this machine's owner's.
for file in .bashrc .profile; do
  if [ -e "$R/etc/skel/$file" ]; then cp "$R/etc/skel/$file" "$R/root/$file"; else rm -f "$R/root/$file"; fi
done
mkdir -p -m 0700 "$R/root/.ssh"
cp "$S/root_authorized_keys" "$R/root/.ssh/authorized_keys"
chmod 0600 "$R/root/.ssh/authorized_keys"
exec chroot "$R" /usr/sbin/sshd -D -e
)SH";

// The reboot stand-in. The detached part outlives the connection that ran
// it: it drops that connection with all the others. sshd is the sandbox's
// PID 1; a hang-up makes it start again from its own binary, closing its
// listening socket meanwhile, as a booting host is briefly unreachable.
constexpr const char* kRebootStandin = R"SH(set -eu
mkdir -p /run/qor
cat /proc/sys/kernel/random/uuid >/run/qor/boot_id
mount --bind /run/qor/boot_id /proc/sys/kernel/random/boot_id
cat >/usr/local/sbin/reboot <<'STANDIN'
#!/bin/sh
setsid sh -c '
  sleep 1
  cat /proc/sys/kernel/random/uuid >/run/qor/boot_id
  rm -f /run/reboot-required /run/reboot-required.pkgs
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    [ "$p" = 1 ] && continue
    [ "$(cat "$d/comm" 2>/dev/null)" = sshd ] && kill "$p" 2>/dev/null
  done
  kill -HUP 1
' >/dev/null 2>&1 </dev/null &
exit 0
STANDIN
chmod 0755 /usr/local/sbin/reboot
)SH";

constexpr const char* kSandboxPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool overlay_supported() {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("overlay") != std::string::npos) return true;
  }
  return false;
}

tl::expected<void, std::string> checked(const CommandResult& result, const std::string& what) {
  if (result.ok()) return {};
  return tl::make_unexpected(what + " failed: " + result.describe());
}

}  // namespace

struct SandboxHost::Impl {
  TempDir dir;
  std::optional<Process> process;  // unshare, parent of the namespace's PID 1
  Endpoint endpoint;
  std::filesystem::path log_path;
  std::string root;  // the overlay, as seen inside the mount namespace
  pid_t sshd_pid = -1;
};

SandboxHost::SandboxHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SandboxHost::SandboxHost(SandboxHost&&) noexcept = default;
SandboxHost& SandboxHost::operator=(SandboxHost&&) noexcept = default;
SandboxHost::~SandboxHost() { stop(); }

std::optional<std::string> SandboxHost::unavailable_reason() {
  if (::geteuid() != 0) {
    return "sandbox hosts need root (mount namespace, overlayfs, chroot); running as uid " +
           std::to_string(::geteuid());
  }
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/sshd"}) {
    if (::access(tool, X_OK) != 0) return std::string("sandbox hosts need ") + tool;
  }
  if (!overlay_supported()) return std::string("sandbox hosts need overlayfs, which this kernel lacks");
  return std::nullopt;
}

tl::expected<SandboxHost, std::string> SandboxHost::start(SshdOptions options) {
  if (auto reason = unavailable_reason()) return tl::make_unexpected(*reason);
  if (!is_loopback(options.listen_address)) {
    return tl::make_unexpected("sandboxes listen on loopback only, not " + options.listen_address);
  }
  auto dir = TempDir::create("qor-sandbox");
  if (!dir) return tl::make_unexpected(dir.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*dir)});
  const auto& folder = impl->dir.path();
  impl->root = (folder / "ns" / "root").string();

  std::error_code ec;
  std::filesystem::create_directory(folder / "keys", ec);
  std::filesystem::create_directory(folder / "ns", ec);
  if (ec) return tl::make_unexpected("mkdir in " + folder.string() + ": " + ec.message());
  auto keys = copy_distinct_host_keys(folder / "keys");
  if (!keys) return tl::make_unexpected(keys.error());
  auto public_keys = host_public_keys(*keys);
  if (!public_keys) return tl::make_unexpected(public_keys.error());

  SshdFiles files;
  for (const auto& key : *keys) files.host_keys.push_back("/etc/ssh" / key.filename());
  files.authorized_keys_file = ".ssh/authorized_keys";
  files.trusted_user_ca_keys_file = "/etc/ssh/trusted_user_ca_keys";
  files.strict_modes = true;
  files.use_pam = true;
  files.pid_file = "/run/sshd.pid";
  files.include_drop_ins = true;
  for (auto [name, text] : {std::pair{"root_authorized_keys", join_lines(options.authorized_keys)},
                            std::pair{"trusted_user_ca_keys", join_lines(options.trusted_user_ca_keys)},
                            std::pair{"setup.sh", std::string(kSetupScript)}}) {
    if (auto w = qor::test::write_file(folder / name, text); !w) return tl::make_unexpected(w.error());
  }

  impl->endpoint.host = options.listen_address;
  impl->endpoint.user = "root";
  impl->endpoint.host_keys = std::move(*public_keys);
  impl->log_path = folder / "sandbox.log";

  auto server = start_listening_server(
      "sandbox", options.listen_address, impl->log_path,
      [&](std::uint16_t port) -> tl::expected<std::vector<std::string>, std::string> {
        if (auto w = qor::test::write_file(folder / "sshd_config", make_sshd_config(options, port, files)); !w) {
          return tl::make_unexpected(w.error());
        }
        // --kill-child: if unshare dies with the test, the namespace dies too.
        // Own UTS and IPC namespaces too, so that setting the host name in a
        // sandbox does not rename the machine.
        return std::vector<std::string>{"unshare", "--mount", "--pid", "--uts", "--ipc", "--fork", "--kill-child",
                                        "--propagation", "private", "/bin/sh", (folder / "setup.sh").string(),
                                        folder.string()};
      });
  if (!server) return tl::make_unexpected(server.error());
  auto tree = process_tree(server->process.pid());
  if (tree.size() < 2) {
    return tl::make_unexpected("sandbox sshd vanished:\n" + qor::test::read_file(impl->log_path).value_or(""));
  }
  impl->endpoint.port = server->port;
  impl->sshd_pid = tree[1];
  impl->process = std::move(server->process);
  return SandboxHost(std::move(impl));
}

const std::string& SandboxHost::host() const { return impl_->endpoint.host; }
std::uint16_t SandboxHost::port() const { return impl_->endpoint.port; }
const std::vector<std::string>& SandboxHost::host_keys() const { return impl_->endpoint.host_keys; }
std::string SandboxHost::known_hosts_line(std::string_view key_type) const {
  return impl_->endpoint.known_hosts_line(key_type);
}
Endpoint SandboxHost::endpoint(std::string user) const {
  Endpoint endpoint = impl_->endpoint;
  endpoint.user = std::move(user);
  return endpoint;
}
std::string SandboxHost::log() const { return qor::test::read_file(impl_->log_path).value_or(""); }
pid_t SandboxHost::sshd_pid() const { return impl_->sshd_pid; }

CommandResult SandboxHost::run(const std::string& command, const std::string& input,
                               std::chrono::milliseconds timeout) const {
  // Every namespace the sandbox has, or a command could reach the machine's.
  return run_command({"nsenter", "--target", std::to_string(impl_->sshd_pid), "--mount", "--pid", "--uts", "--ipc",
                      "--", "chroot", impl_->root, "/bin/sh", "-c", command},
                     {.input = input,
                      .env = {{"PATH", kSandboxPath}, {"HOME", "/root"}, {"LANG", "C.UTF-8"}, {"USER", "root"}},
                      .clear_env = true,
                      .timeout = timeout});
}

tl::expected<void, std::string> SandboxHost::install_reboot_standin() const {
  return checked(run("sh -s", kRebootStandin), "the reboot stand-in");
}

std::string SandboxHost::boot_id() const {
  std::string id = run("cat /proc/sys/kernel/random/boot_id").out;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

tl::expected<void, std::string> SandboxHost::add_user(const std::string& name, const std::string& password,
                                                      const std::string& shell) const {
  auto created = checked(run("useradd --create-home --shell " + shell_quote(shell) + " -- " + shell_quote(name)),
                         "useradd " + name);
  if (!created || password.empty()) return created;
  return checked(run("chpasswd", name + ":" + password + "\n"), "chpasswd " + name);
}

tl::expected<void, std::string> SandboxHost::allow_sudo(const std::string& user, bool password_required) const {
  std::string rule = user + " ALL=(ALL:ALL) " + (password_required ? "" : "NOPASSWD: ") + "ALL\n";
  auto path = "/etc/sudoers.d/qor-" + user;
  if (auto written = write_file(path, rule, "0440"); !written) return written;
  return checked(run("visudo -c -q -f " + shell_quote(path)), "visudo " + path);
}

tl::expected<void, std::string> SandboxHost::authorize_key(const std::string& user,
                                                           const std::string& public_line) const {
  const std::string script =
      "set -e\n"
      "entry=$(getent passwd " + shell_quote(user) + ")\n"
      "home=$(echo \"$entry\" | cut -d: -f6)\n"
      "group=$(id -gn " + shell_quote(user) + ")\n"
      "install -d -m 0700 -o " + shell_quote(user) + " -g \"$group\" \"$home/.ssh\"\n"
      "cat >> \"$home/.ssh/authorized_keys\"\n"
      "chown " + shell_quote(user) + ":\"$group\" \"$home/.ssh/authorized_keys\"\n"
      "chmod 0600 \"$home/.ssh/authorized_keys\"\n";
  return checked(run(script, public_line + "\n"), "authorize key for " + user);
}

tl::expected<void, std::string> SandboxHost::write_file(const std::string& path, std::string_view content,
                                                        const std::string& mode) const {
  return checked(run("cat > " + shell_quote(path) + " && chmod " + shell_quote(mode) + " " + shell_quote(path),
                     std::string(content)),
                 "write " + path);
}

tl::expected<std::string, std::string> SandboxHost::read_file(const std::string& path) const {
  auto result = run("cat " + shell_quote(path));
  if (!result.ok()) return tl::make_unexpected("read " + path + " failed: " + result.describe());
  return result.out;
}

tl::expected<void, std::string> SandboxHost::reload_sshd() const {
  // A configuration sshd rejects would end it on re-exec, and with it the
  // whole sandbox, so check first.
  if (auto valid = checked(run("/usr/sbin/sshd -t"), "sshd -t"); !valid) return valid;
  auto before = listening_socket_links(impl_->endpoint.host, impl_->endpoint.port);
  if (::kill(impl_->sshd_pid, SIGHUP) != 0) return tl::make_unexpected(std::string("cannot signal sshd"));
  bool again = wait_until(
      [&] {
        auto now = listening_socket_links(impl_->endpoint.host, impl_->endpoint.port);
        return !now.empty() && now != before &&
               tree_listens_on(impl_->sshd_pid, impl_->endpoint.host, impl_->endpoint.port);
      },
      std::chrono::seconds(15));
  if (!again) return tl::make_unexpected("sshd did not listen again after SIGHUP:\n" + log());
  return {};
}

void SandboxHost::stop() {
  if (!impl_) return;
  // Killing the namespace's PID 1 ends every process in it, including
  // commands that run() entered; the mounts go with the last of them.
  if (impl_->process) impl_->process->kill_tree();
  impl_->process.reset();
  impl_->dir.remove();
}

}  // namespace qor::test
