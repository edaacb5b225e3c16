// The POSIX install, reboot and boot id scripts, the install texts the
// previews show, the POSIX platform and the install output's splitter.

#include <utility>

#include "qor/base/text.hpp"
#include "qor/fleet/run_output.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/updates/update_run.hpp"
#include "qor/updates/windows_update_scripts.hpp"
#include "qor/updates/windows_updates.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor {
namespace {

constexpr std::string_view kScriptMarker = "@@qor:";

// The security updates are the ones the check before the install chose
// ($QOR_SECURITY, one name a line; $QOR_KEPT what it kept back): the
// script has no rule of its own for what counts as one. Each name reaches
// apt-get as one argument after "--", and only when it is a package name,
// so no word becomes an option, a file pattern or a command. A refresh
// that fails for one source still installs from the others, as apt-get
// does by hand; a dpkg lock held by another process is waited for a
// bounded time; a sudo that wants a password ends the install with its
// own words.
constexpr std::string_view kInstallBody = R"sh(pkg_name() {
  case "$1" in *:*:*|*[!a-z0-9+.:-]*|[!a-z0-9]*|?|?:*|*:) return 1 ;; esac
  case "$1" in *:*[!a-z0-9-]*) return 1 ;; esac
}
install_apt() {
  _s=$1
  if S DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=l apt-get -v >/dev/null 2>&1; then
    E="DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=l APT_LISTCHANGES_FRONTEND=none"
  elif S apt-get -v >/dev/null; then
    echo "Note: sudo does not pass DEBIAN_FRONTEND for this account; set up the admin account again to update its sudo rule."
    E=
  else
    return 1
  fi
  L="-o DPkg::Lock::Timeout=300"
  S apt-get -q $L update; _u=$?
  if [ "$_u" != 0 ]; then echo "Not every package list could be refreshed (apt-get update exit status $_u); installing from the lists apt has."; fi
  O="-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $L"
  if [ "$_s" = security ]; then
    set -f
    _i=$IFS; IFS='
'
    set --; _bad=; _kept=
    for _p in $QOR_SECURITY; do
      if pkg_name "$_p"; then set -- "$@" "$_p"; else _bad="$_bad $_p"; fi
    done
    for _p in $QOR_KEPT; do _kept="$_kept $_p"; done
    IFS=$_i; set +f
    if [ -n "$_bad" ]; then echo "Not installing what are not package names:$_bad"; fi
    if [ -n "$_kept" ]; then echo "Kept back, as apt-get dist-upgrade would keep them (held, or a dependency it cannot meet):$_kept"; fi
    if [ $# = 0 ]; then echo "No security updates to install."; return 0; fi
    echo "Security updates: $*"
    S $E apt-get $O --only-upgrade install -- "$@"
  else
    rm=$(apt-get -s -q dist-upgrade 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
    rm=${rm% }
    if [ -n "$rm" ]; then
      echo "Not installing: the upgrade would remove $rm"
      echo "Upgrade this host in a terminal to decide."
      return 3
    fi
    S $E apt-get $O dist-upgrade
  fi
}
install_dnf() { if [ "$1" = security ]; then S dnf -y upgrade --refresh --security; else S dnf -y upgrade --refresh; fi; }
install_yum() { if [ "$1" = security ]; then S yum -y update --security; else S yum -y update; fi; }
zypper_up() {
  if [ "$1" = security ]; then S zypper -n --non-interactive-include-reboot-patches patch --category security --auto-agree-with-licenses
  else S zypper -n update --auto-agree-with-licenses; fi
}
install_zypper() {
  S zypper -n -q refresh || return $?
  zypper_up "$1"; _r=$?
  if [ "$_r" = 103 ]; then echo "zypper updated itself; running it again."; zypper_up "$1"; _r=$?; fi
  case "$_r" in 0|100|101|102) return 0 ;; esac
  return "$_r"
}
install_pacman() { S pacman -Syu --noconfirm; }
install_apk() { S apk update -q || return $?; S apk upgrade --no-progress; }
install_pkg() {
  S pkg update -q || return $?
  S pkg upgrade -y || return $?
  fo=$(S freebsd-update --not-running-from-cron fetch 2>&1); fr=$?
  printf '%s\n' "$fo"
  if [ "$fr" != 0 ]; then echo "freebsd-update fetch failed (exit status $fr)"; return "$fr"; fi
  case "$fo" in *"No updates needed"*) return 0 ;; esac
  S freebsd-update --not-running-from-cron install
}
detect
M "manager $m"
M "bootid $(bootid)"
case "$m" in
  apt-get) install_apt "$SCOPE" ;;
  dnf) install_dnf "$SCOPE" ;;
  yum) install_yum "$SCOPE" ;;
  zypper) install_zypper "$SCOPE" ;;
  pacman) install_pacman ;;
  apk) install_apk ;;
  pkg) install_pkg ;;
  *) echo "No supported package manager was found on this host."; exit 2 ;;
esac
)sh";

// The install outlives the connection that started it: an app killed
// mid-run (or a connection lost) would otherwise end it at its next line
// of output, perhaps with dpkg half-way. It runs in a session of its own,
// without the run's tag (which marks what a stopped run ends), its output
// in files of a private folder and its exit status beside them; this
// command follows the files while connected and exits with that status.
// What a run no longer followed, the next check reports.
constexpr std::string_view kDetachedHead = R"sh(umask 077
D=${HOME:-}/.qor-updates
if [ -z "${HOME:-}" ] || ! mkdir -p "$D" || [ -L "$D" ] || [ ! -O "$D" ] || ! chmod 0700 "$D"; then
  echo "The folder for the install's output ($D) cannot be used." >&2; exit 125
fi
if [ -f "$D/pid" ] && [ ! -e "$D/rc" ] && kill -0 "$(cat "$D/pid")" 2>/dev/null; then
  echo "An install started earlier is still running on this host." >&2; exit 125
fi
rm -f "$D/out" "$D/err" "$D/rc" "$D/rc.new" "$D/rc.seen" "$D/pid"
cat >"$D/install.sh" <<'QOR_INSTALL_SCRIPT_END'
)sh";

constexpr std::string_view kDetachedTail = R"sh(QOR_INSTALL_SCRIPT_END
: >"$D/out"; : >"$D/err"
if command -v setsid >/dev/null 2>&1; then _s=setsid; else _s=; fi
$_s nohup env -u QOR_RUN sh -c 'sh "$1/install.sh" >"$1/out" 2>"$1/err" </dev/null; echo $? >"$1/rc.new"; mv -f "$1/rc.new" "$1/rc"' qor-install "$D" </dev/null >/dev/null 2>&1 &
_p=$!
echo "$_p" >"$D/pid"
if tail --version >/dev/null 2>&1; then
  tail -n +1 -f --pid="$_p" "$D/out" & _o=$!
  tail -n +1 -f --pid="$_p" "$D/err" >&2 & _e=$!
  wait "$_o" "$_e"
else
  while kill -0 "$_p" 2>/dev/null; do sleep 1; done
  cat "$D/out"; cat "$D/err" >&2
fi
_r=$(cat "$D/rc" 2>/dev/null || cat "$D/rc.seen" 2>/dev/null)
mv -f "$D/rc" "$D/rc.seen" 2>/dev/null
exit "${_r:-1}"
)sh";

constexpr std::string_view kRebootBody = R"sh(pick() {
  c=
  if [ -d /run/systemd/system ]; then sd=1; else sd=; fi
  if [ "$(id -u)" = 0 ]; then
    if [ -n "$sd" ]; then c="systemctl reboot"; elif [ "$(uname -s)" = FreeBSD ]; then c="shutdown -r now"; else c=reboot; fi
    return 0
  fi
  if [ -n "$sd" ] && sudo -n -l systemctl reboot >/dev/null 2>&1; then c="systemctl reboot"; return 0; fi
  if [ "$(uname -s)" = FreeBSD ] && sudo -n -l shutdown -r now >/dev/null 2>&1; then c="shutdown -r now"; return 0; fi
  if sudo -n -l reboot >/dev/null 2>&1; then c=reboot; fi
}
pick
if [ -z "$c" ]; then
  echo "The admin account may not reboot this host: its sudo rule allows no reboot command."
  exit 77
fi
M "reboot $c"
M "bootid $(bootid)"
S $c
)sh";

class PosixUpdates final : public UpdatePlatform {
 public:
  std::string check_script() const override { return posix_check_script(); }
  PosixCheckResult read_check(std::string_view out, std::string_view err,
                              std::optional<std::int32_t> status) const override {
    return check_updates(out, err, status);
  }
  std::string install_script(UpdateScope scope, const SecuritySelection& chosen) const override {
    return posix_detached_install(posix_install_script(scope, chosen));
  }
  std::string reboot_script() const override { return posix_reboot_script(); }
  std::string boot_id_script() const override { return posix_boot_id_script(); }
  RemoteCommand script_command(std::string script) const override {
    RemoteCommand command;
    command.command = std::move(script);
    command.timeout = std::chrono::seconds(60);
    return command;
  }
  RemoteCommand text_command(std::string text) const override { return script_command(std::move(text)); }
  bool same_boot(std::string_view a, std::string_view b) const override { return a == b; }
  std::chrono::seconds check_time_limit() const override { return std::chrono::seconds(900); }
  std::optional<std::string> install_summary(std::string_view /*marker_text*/) const override { return std::nullopt; }
  std::optional<std::string> exit_message(std::uint32_t status, std::string_view marker_text,
                                          std::string_view output_tail) const override {
    return posix_install_failure_text(status, marker_text, output_tail);
  }
  bool is_windows() const override { return false; }
};

class WindowsUpdates final : public UpdatePlatform {
 public:
  std::string check_script() const override { return windows_check_script(); }
  PosixCheckResult read_check(std::string_view out, std::string_view err,
                              std::optional<std::int32_t> status) const override {
    return windows_update_search(out, err, status);
  }
  std::string install_script(UpdateScope scope, const SecuritySelection& /*chosen*/) const override {
    return windows_install_script(scope);
  }
  std::string reboot_script() const override { return windows_restart_script(); }
  std::string boot_id_script() const override { return windows_boot_id_script(); }
  RemoteCommand script_command(std::string script) const override {
    RemoteCommand command = powershell_command_line(script);
    command.timeout = std::chrono::seconds(60);
    return command;
  }
  // The last statement's failure is exit status 1, else the last native
  // program's status.
  RemoteCommand text_command(std::string text) const override {
    return script_command("$ErrorActionPreference='Continue'\n$global:LASTEXITCODE=0\n" + text +
                          "\nif (-not $?) { exit 1 }\nexit $LASTEXITCODE\n");
  }
  bool same_boot(std::string_view a, std::string_view b) const override { return windows_same_boot(a, b); }
  std::chrono::seconds check_time_limit() const override { return std::chrono::seconds(2400); }
  std::optional<std::string> install_summary(std::string_view marker_text) const override {
    return windows_install_summary(read_windows_install(marker_text));
  }
  std::optional<std::string> exit_message(std::uint32_t status, std::string_view /*marker_text*/,
                                          std::string_view /*output_tail*/) const override {
    return windows_exit_status_text(status);
  }
  bool is_windows() const override { return true; }
};

}  // namespace

const UpdatePlatform& windows_updates() {
  static const WindowsUpdates platform;
  return platform;
}

const UpdatePlatform& posix_updates() {
  static const PosixUpdates platform;
  return platform;
}

RebootPlan reboot_plan_for(UpdateScope scope, RebootChoice choice) {
  if (scope == UpdateScope::RebootOnly) return RebootPlan{RebootPlan::Kind::Always, std::nullopt};
  switch (choice) {
    case RebootChoice::Never: return RebootPlan{RebootPlan::Kind::Never, std::nullopt};
    case RebootChoice::Always: return RebootPlan{RebootPlan::Kind::Always, std::nullopt};
    case RebootChoice::IfRequired: break;
  }
  return RebootPlan{RebootPlan::Kind::IfRequired, std::nullopt};
}

std::string_view reboot_plan_text(const RebootPlan& plan) {
  switch (plan.kind) {
    case RebootPlan::Kind::Never: return "no reboot";
    case RebootPlan::Kind::IfRequired: return "reboot if required";
    case RebootPlan::Kind::IfRequiredInWindow: return "reboot if required, inside the maintenance window";
    case RebootPlan::Kind::Always: return "reboot";
  }
  return "reboot if required";
}

const UpdatePlatform& UpdateHostJob::platform() const {
  std::lock_guard lock(mutex_);
  if (platform_) return *platform_;
  return manager == PackageManager::WindowsUpdate ? windows_updates() : posix_updates();
}

void UpdateHostJob::set_platform(const UpdatePlatform& platform) {
  std::lock_guard lock(mutex_);
  if (!platform_) platform_ = &platform;
}

UpdateHostProgress UpdateHostJob::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::string install_command_text(PackageManager manager, UpdateScope scope) {
  const bool security = scope == UpdateScope::Security;
  switch (manager) {
    case PackageManager::Apt:
      return security ? "apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "
                        "--only-upgrade install <security updates>"
                      : "apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold dist-upgrade";
    case PackageManager::Dnf: return security ? "dnf -y upgrade --refresh --security" : "dnf -y upgrade --refresh";
    case PackageManager::Yum: return security ? "yum -y update --security" : "yum -y update";
    case PackageManager::Zypper: return security ? "zypper -n patch --category security" : "zypper -n update";
    case PackageManager::Pacman: return "pacman -Syu --noconfirm";
    case PackageManager::Apk: return "apk upgrade";
    case PackageManager::FreebsdPkg: return "pkg upgrade -y; freebsd-update fetch install";
    case PackageManager::WindowsUpdate:
      return security ? "Windows Update Agent (one-time SYSTEM task): download and install security updates"
                      : "Windows Update Agent (one-time SYSTEM task): download and install all updates (no drivers, "
                        "previews or feature updates)";
  }
  return {};
}

namespace {
std::string name_lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += (lines.empty() ? "" : "\n") + name;
  return shell_quote(lines);
}
}  // namespace

std::string posix_install_script(UpdateScope scope, const SecuritySelection& chosen) {
  std::string script = std::string("SCOPE=") + (scope == UpdateScope::Security ? "security" : "all") + "\n";
  if (scope == UpdateScope::Security) {
    script += "QOR_SECURITY=" + name_lines(chosen.install) + "\nQOR_KEPT=" + name_lines(chosen.kept_back) + "\n";
  }
  return script + std::string(posix_script_prelude()) + std::string(kInstallBody);
}

std::string posix_detached_install(std::string_view script) {
  std::string text = std::string(kDetachedHead) + std::string(script);
  if (!text.ends_with('\n')) text += '\n';
  return text + std::string(kDetachedTail);
}

std::string posix_reboot_script() { return std::string(posix_script_prelude()) + std::string(kRebootBody); }

std::string posix_boot_id_script() { return std::string(posix_script_prelude()) + "M \"bootid $(bootid)\"\n"; }

void UpdateOutputSplitter::push(int stream, std::string_view bytes) {
  std::string& pending = pending_[stream == 1 ? 1 : 0];
  pending.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = pending.find('\n', start);
    if (lf == std::string::npos) {
      if (pending.size() - start > kPendingLimit) {
        capture_->push(stream, std::string_view(pending).substr(start));
        start = pending.size();
      }
      break;
    }
    std::string_view line = std::string_view(pending).substr(start, lf + 1 - start);
    start = lf + 1;
    std::string fixed;
    if (crlf_ && line.size() >= 2 && line[line.size() - 2] == '\r') {
      fixed = std::string(line.substr(0, line.size() - 2)) + "\n";
      line = fixed;
    }
    if (line.starts_with(kScriptMarker)) {
      std::lock_guard lock(markers_mutex_);
      if (markers_.size() < kMarkerLimit) markers_ += from_utf8_lossy(line);
      continue;
    }
    // Each stream keeps its own last lines: a detached install's two
    // files are followed apart and arrive in no fixed order, so one
    // stream's lines must not push the other's out. apt ends with its
    // errors on stderr, after dpkg's lines on stdout: stdout then stderr
    // is the order its failure is read in.
    {
      std::lock_guard lock(markers_mutex_);
      std::deque<std::string>& tail = tail_[stream == 1 ? 1 : 0];
      if (tail.size() == kTailLines) tail.pop_front();
      tail.push_back(from_utf8_lossy(line.substr(0, kPendingLimit)));
    }
    capture_->push(stream, line);
  }
  pending.erase(0, start);
}

std::string UpdateOutputSplitter::markers() const {
  std::lock_guard lock(markers_mutex_);
  return markers_;
}

std::string UpdateOutputSplitter::tail() const {
  std::lock_guard lock(markers_mutex_);
  std::string text;
  for (const std::deque<std::string>& stream : tail_) {
    for (const std::string& line : stream) text += line.ends_with('\n') ? line : line + "\n";
  }
  return text;
}

}  // namespace qor

namespace qor::json {
template struct Codec<UpdatePreviewHost>;
template struct Codec<UpdatePreview>;
}  // namespace qor::json
