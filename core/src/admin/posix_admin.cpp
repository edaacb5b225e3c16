#include "qor/admin/posix_admin.hpp"

#include <charconv>

#include "qor/base/text.hpp"
#include "qor/remote/sudo.hpp"

namespace qor {
namespace {

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty() || &line != lines.begin()) out += '\n';
    out += line;
  }
  return out;
}

std::string path_line() { return "PATH=" + std::string(kAdminPath); }
std::string user_line(std::string_view user) { return "u=" + shell_quote(user); }

bool is_freebsd(const HostFacts& f) { return f.os == HostFacts::Os::freebsd; }

const std::string* tool(const HostFacts& f, std::string_view name) {
  auto it = f.tools.find(std::string(name));
  return it == f.tools.end() ? nullptr : &it->second;
}

bool is_busybox(const HostFacts& f, std::string_view name) {
  for (const auto& b : f.busybox)
    if (b == name) return true;
  return false;
}

// Tool paths go into the sudoers rule unquoted, so only absolute paths of
// characters that mean nothing to sudoers or the shell are taken: a host
// that reports "/usr/bin/apt, ALL" must not widen the rule.
bool plain_absolute_path(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (char c : p) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string dropin_folder(const HostFacts& f) {
  return is_freebsd(f) ? "/usr/local/etc/sudoers.d" : "/etc/sudoers.d";
}

std::string visudo_word(const HostFacts& f) {
  const auto* v = tool(f, "visudo");
  return shell_quote(v ? std::string_view(*v) : std::string_view("visudo"));
}

}  // namespace

bool is_own_created_user(const std::optional<std::string>& text) {
  return text && text->find(kCreatedUserMarker) != std::string::npos;
}

std::string host_facts_script(std::string_view user) {
  return join_lines({
      path_line(),
      "export PATH",
      user_line(user),
      "echo \"os=$(uname -s)\"",
      "for c in apt-get apt dnf yum zypper pacman apk pkg freebsd-update reboot shutdown systemctl rc-status visudo "
      "useradd adduser userdel deluser pw usermod chpasswd sudo; do",
      "  p=$(command -v \"$c\" 2>/dev/null) || p=",
      "  if [ -z \"$p\" ]; then for d in $(echo \"$PATH\" | tr : ' '); do if [ -f \"$d/$c\" ]; then p=$d/$c; break; "
      "fi; done; fi",
      "  case \"$p\" in /*) echo \"tool.$c=$p\";; *) continue;; esac",
      "  case \"$(readlink -f \"$p\" 2>/dev/null)\" in */busybox) echo \"busybox.$c=1\";; esac",
      "done",
      "case \"$(sudo --version 2>/dev/null | head -n 1)\" in sudo-rs*) echo sudo_rs=1;; esac",
      "[ -d /run/systemd/system ] && echo systemd=1",
      "[ -d /run/openrc ] && echo openrc=1",
      "if id \"$u\" >/dev/null 2>&1; then",
      "  echo \"user.uid=$(id -u \"$u\")\"",
      "  e=$(getent passwd \"$u\" 2>/dev/null) || e=$(grep \"^$u:\" /etc/passwd)",
      "  echo \"user.home=$(printf '%s\\n' \"$e\" | cut -d: -f6)\"",
      "  case \"$(printf '%s\\n' \"$e\" | cut -d: -f5)\" in *" + shell_quote(kCreatedUserMarker) + "*) echo user.mark=1;; esac",
      "fi",
      "true",
  });
}

HostFacts read_host_facts(std::string_view output) {
  HostFacts f;
  // A flag beside the number rather than an optional, which GCC 12 warns of
  // wrongly here in a Release build.
  bool have_uid = false;
  std::uint32_t uid = 0;
  std::string home;
  bool marked = false;
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, eq));
    const std::string_view value = trim_white_space(line.substr(eq + 1));
    if (key == "os") {
      f.os = value == "Linux" ? HostFacts::Os::linux : value == "FreeBSD" ? HostFacts::Os::freebsd : HostFacts::Os::other;
      f.os_name = f.os == HostFacts::Os::other ? std::string(value) : std::string();
    } else if (key == "openrc") {
      f.openrc = value == "1";
    } else if (key == "systemd") {
      f.systemd = value == "1";
    } else if (key == "sudo_rs") {
      f.sudo_rs = value == "1";
    } else if (key == "user.uid") {
      std::string_view digits = value;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint32_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      have_uid = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
      uid = have_uid ? n : 0;
    } else if (key == "user.home") {
      home = std::string(value);
    } else if (key == "user.mark") {
      marked = value == "1";
    } else if (key.starts_with("tool.")) {
      if (plain_absolute_path(value)) f.tools[std::string(key.substr(5))] = std::string(value);
    } else if (key.starts_with("busybox.")) {
      f.busybox.emplace_back(key.substr(8));
    }
  }
  if (have_uid) f.host_user = HostFacts::User{uid, home, marked};
  if (!is_freebsd(f)) {
    f.tools.erase("pkg");
    f.tools.erase("freebsd-update");
    f.tools.erase("pw");
  }
  return f;
}

std::optional<std::string> add_user_command(const HostFacts& f) {
  // The comment carries the created-user note, so an undo deletes only a
  // user this program made.
  const std::string note = shell_quote(kCreatedUserMarker);
  if (is_freebsd(f)) {
    if (const auto* pw = tool(f, "pw")) return shell_quote(*pw) + " useradd -n \"$u\" -m -s /bin/sh -w no -c " + note;
    return std::nullopt;
  }
  if (const auto* ua = tool(f, "useradd")) return shell_quote(*ua) + " -m -s /bin/sh -c " + note + " \"$u\"";
  if (const auto* ad = tool(f, "adduser"); ad && is_busybox(f, "adduser"))
    return shell_quote(*ad) + " -D -s /bin/sh -g " + note + " \"$u\"";
  return std::nullopt;
}

std::optional<std::string> lock_password_command(const HostFacts& f) {
  if (is_freebsd(f)) {
    if (const auto* pw = tool(f, "pw")) return shell_quote(*pw) + " usermod -n \"$u\" -w no";
    return std::nullopt;
  }
  if (const auto* um = tool(f, "usermod"); um && !is_busybox(f, "usermod")) return shell_quote(*um) + " -p '*' \"$u\"";
  if (const auto* cp = tool(f, "chpasswd")) return "printf '%s:*\\n' \"$u\" | " + shell_quote(*cp) + " -e";
  return std::nullopt;
}

std::optional<std::string> remove_user_command(const HostFacts& f) {
  if (is_freebsd(f)) {
    if (const auto* pw = tool(f, "pw")) return shell_quote(*pw) + " userdel -n \"$u\" -r";
    return std::nullopt;
  }
  if (const auto* ud = tool(f, "userdel")) return shell_quote(*ud) + " -r \"$u\"";
  if (const auto* dd = tool(f, "deluser")) return shell_quote(*dd) + " --remove-home \"$u\"";
  return std::nullopt;
}

std::optional<std::string> check_admin_tools(const HostFacts& f, bool create_user) {
  if (f.os == HostFacts::Os::other && !f.os_name.empty())
    return "admin setup supports Linux and FreeBSD hosts, not " + f.os_name;
  if (f.os == HostFacts::Os::other) return "the host did not say which system it runs";
  if (!tool(f, "sudo")) return "sudo is not installed on this host";
  if (!tool(f, "visudo")) return "visudo was not found, so a sudo rule cannot be checked here";
  if (create_user && !add_user_command(f)) return "no tool to add users was found (useradd, adduser or pw)";
  if (!lock_password_command(f)) return "no tool to turn off the user's password was found";
  return std::nullopt;
}

std::string sudo_rule_path(const HostFacts& f, std::string_view user) {
  return dropin_folder(f) + "/90-qor-" + std::string(user);
}

RestrictedCommands restricted_rule_commands(const HostFacts& f) {
  RestrictedCommands c;
  static const std::vector<std::string_view> kBsd{"pkg", "freebsd-update"};
  static const std::vector<std::string_view> kLinux{"apt-get", "apt", "dnf", "yum", "zypper", "pacman", "apk"};
  const auto& pkgs = is_freebsd(f) ? kBsd : kLinux;
  for (auto name : pkgs)
    if (const auto* p = tool(f, name)) c.pkg.push_back(*p);
  if (const auto* r = tool(f, "reboot")) c.reboot.push_back(*r);
  if (is_freebsd(f))
    if (const auto* s = tool(f, "shutdown")) c.reboot.push_back(*s + " -r now");
  const auto* systemctl = tool(f, "systemctl");
  if (f.systemd && systemctl) c.reboot.push_back(*systemctl + " reboot");
  if (f.systemd && systemctl) {
    c.status.push_back(*systemctl + " --failed");
    c.status.push_back(*systemctl + " is-system-running");
  } else if (const auto* rc = tool(f, "rc-status")) {
    c.status.push_back(*rc);
  }
  return c;
}

std::string sudo_alias_base(std::string_view user) {
  std::string mapped;
  for (char c : user) {
    if (c >= 'a' && c <= 'z') mapped += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) mapped += c;
    else mapped += '_';
  }
  if (mapped.size() >= 3 && mapped.starts_with("QOR")) return mapped;
  return "QOR_" + mapped;
}

tl::expected<std::string, std::string> sudo_rule_text(std::string_view user, bool full_rule, const HostFacts& f,
                                                      bool new_user) {
  const std::string u(user);
  const std::string note = new_user ? " " + std::string(kCreatedUserMarker) : std::string();
  const std::string tty = f.sudo_rs ? std::string() : "Defaults:" + u + " !requiretty\n";
  if (full_rule) {
    return "# Qorvane admin account \"" + u + "\": full rule.\n" +
           "# Passwordless sudo for every command: whoever holds this account's key is root here.\n" +
           "# The account logs in with a key." + note + "\n" + "# Delete this file to take these rights away.\n" +
           tty + u + " ALL=(ALL:ALL) NOPASSWD: ALL\n";
  }
  const RestrictedCommands c = restricted_rule_commands(f);
  if (c.pkg.empty() && c.reboot.empty() && c.status.empty())
    return tl::unexpected(std::string("no package manager, reboot or service status command was found to allow"));
  std::string text = "# Qorvane admin account \"" + u + "\": restricted rule.\n" +
                     "# Passwordless sudo only for package updates, reboot and service status.\n" +
                     "# The account logs in with a key." + note + "\n" +
                     "# Delete this file to take these rights away.\n" + tty;
  for (const auto& p : c.pkg) {
    if (p.ends_with("/apt-get") || p.ends_with("/apt")) {
      text += "Defaults:" + u + " env_keep += \"DEBIAN_FRONTEND NEEDRESTART_MODE APT_LISTCHANGES_FRONTEND\"\n";
      break;
    }
  }
  const std::string base = sudo_alias_base(user);
  std::string aliases;
  const std::pair<const std::vector<std::string>*, std::string_view> groups[] = {
      {&c.pkg, "PKG"}, {&c.reboot, "REBOOT"}, {&c.status, "STATUS"}};
  for (const auto& [list, name] : groups) {
    if (list->empty()) continue;
    const std::string alias = base + "_" + std::string(name);
    std::string commands;
    for (const auto& cmd : *list) commands += (commands.empty() ? "" : ", ") + cmd;
    text += "Cmnd_Alias " + alias + " = " + commands + "\n";
    aliases += (aliases.empty() ? "" : ", ") + alias;
  }
  text += u + " ALL=(root) NOPASSWD: " + aliases + "\n";
  return text;
}

std::string sudoers_dropin_check_script(const HostFacts& f, std::string_view user) {
  const std::string folder = dropin_folder(f);
  std::string candidates = is_freebsd(f) ? shell_quote("/usr/local/etc/sudoers")
                                         : shell_quote("/etc/sudoers") + " " + shell_quote("/usr/etc/sudoers");
  std::string escaped;
  for (char c : folder) escaped += c == '.' ? std::string("\\.") : std::string(1, c);
  const std::string pattern = shell_quote("^[[:space:]]*[@#]includedir[[:space:]]+" + escaped + "/?[[:space:]]*$");
  return join_lines({
      "m=",
      "for c in " + candidates + "; do [ -f \"$c\" ] && { m=$c; break; }; done",
      "[ -n \"$m\" ] || { echo 'the sudoers file was not found' >&2; exit 20; }",
      "grep -Eq " + pattern + " \"$m\" || { echo \"$m does not read " + folder + "\" >&2; exit 21; }",
      "[ -d " + shell_quote(folder) + " ] || { echo '" + folder + " does not exist' >&2; exit 22; }",
      "f=" + shell_quote(sudo_rule_path(f, user)),
      "if [ -f \"$f\" ]; then echo '---qor-existing---'; cat \"$f\"; fi",
      "true",
  });
}

std::string sudo_rule_install_script(const HostFacts& f, std::string_view user, std::string_view rule) {
  const std::string visudo = visudo_word(f);
  const std::string group = is_freebsd(f) ? "wheel" : "root";
  return join_lines({
      path_line(),
      "f=" + shell_quote(sudo_rule_path(f, user)),
      "t=$(mktemp /tmp/qor-sudoers.XXXXXX) || exit 50",
      "printf %s " + shell_quote(rule) + " > \"$t\" || { rm -f \"$t\"; exit 50; }",
      "if ! out=$(" + visudo + " -cf \"$t\" 2>&1); then rm -f \"$t\"; echo \"$out\" >&2; exit 51; fi",
      "if [ -f \"$f\" ] && [ \"$(cat \"$f\"; echo x)\" = \"$(cat \"$t\"; echo x)\" ]; then rm -f \"$t\"; echo "
      "unchanged; exit 0; fi",
      "if ! install -m 0440 -o root -g " + group + " \"$t\" \"$f\"; then rm -f \"$t\"; exit 52; fi",
      "rm -f \"$t\"",
      "if ! out=$(" + visudo + " -c 2>&1); then",
      "  bad=$(printf '%s\\n' \"$out\" | grep -v ': parsed OK$')",
      "  other=$(printf '%s\\n' \"$bad\" | grep -v -E '^/[^:]+: (bad permissions, should be mode [0-7]+|wrong owner "
      ".*)$')",
      "  mine=$(printf '%s\\n' \"$bad\" | grep -F \"$f:\")",
      "  if [ -n \"$other\" ] || [ -n \"$mine\" ]; then echo \"$out\" >&2; exit 53; fi",
      "  echo \"Note: visudo -c objects only to the mode or owner of other files, which sudo accepts: $(printf "
      "'%s\\n' \"$bad\" | tr '\\n' ' ')\"",
      "fi",
      "echo written",
  });
}

std::string_view sudo_test_script() {
  static const std::string text = join_lines({
      path_line(),
      "if sudo -n true >/dev/null 2>&1; then echo qor-sudo-true=allowed; else echo qor-sudo-true=refused; fi",
      "echo '---qor-list---'",
      "sudo -n -l 2>&1; echo \"qor-list-status=$?\"",
  });
  return text;
}

namespace {

// The file edits of the key step and of its undo run as the user itself
// (root starts them through sudo -u), never as root: the user owns its home
// and could swap a link in between a check and a write, which would have
// root create, append to or chown a file anywhere. As the user, a link
// leads only where the user could write anyway.
std::string as_user(std::string_view body, std::string_view args) {
  return "sudo -n -H -u \"$u\" /bin/sh -c " + shell_quote(body) + " qor-key " + std::string(args);
}

constexpr std::string_view kFindUserLines =
    "e=$(getent passwd \"$u\" 2>/dev/null) || e=$(grep \"^$u:\" /etc/passwd) || { echo \"user $u was not found\" >&2; "
    "exit 40; }\n"
    "h=$(printf '%s\\n' \"$e\" | cut -d: -f6)\n";

// Functions of an awk program that tell whether the current line holds the
// key whose data is `b` as its key: the field after the key type word, read
// as sshd reads a line ("[options] type data [comment]", the options ending
// at the first blank outside double quotes, a backslash keeping a quote from
// ending a quoted stretch). A comment or an option value that holds the key
// data is not that key; a line with an unterminated quote, a comment line
// and a CR before the line end are judged as sshd would. The key step's
// "already there" and the undo's removal read lines alike, so neither takes
// another key's line for the installed one.
constexpr std::string_view kKeyLineAwk =
    "function type_word(w,  c) {\n"
    "  c = sub(/-cert-v01@openssh\\.com$/, \"\", w)\n"
    "  if (c && w ~ /^sk-/) w = w \"@openssh.com\"\n"
    "  return w ~ /^(ssh-ed25519|ssh-rsa|ssh-dss|ecdsa-sha2-nistp256|ecdsa-sha2-nistp384|ecdsa-sha2-nistp521|"
    "rsa-sha2-256|rsa-sha2-512|sk-ecdsa-sha2-nistp256@openssh\\.com|sk-ssh-ed25519@openssh\\.com)$/\n"
    "}\n"
    "function is_key(l,  n, w, i, c, q) {\n"
    "  n = split(l, w)\n"
    "  if (n == 0 || w[1] ~ /^#/) return 0\n"
    "  if (type_word(w[1])) return (w[2] \"\") == b\n"
    "  sub(/^[ \\t]+/, \"\", l)\n"
    "  for (i = 1; i <= length(l); i++) {\n"
    "    c = substr(l, i, 1)\n"
    "    if (c == \"\\\\\" && substr(l, i + 1, 1) == \"\\\"\") i++\n"
    "    else if (c == \"\\\"\") q = !q\n"
    "    else if (!q && (c == \" \" || c == \"\\t\")) break\n"
    "  }\n"
    "  if (q) return 0\n"
    "  n = split(substr(l, i), w)\n"
    "  return n >= 2 && type_word(w[1]) && (w[2] \"\") == b\n"
    "}\n"
    "function this_key(  l) { l = $0; sub(/\\r+$/, \"\", l); return is_key(l) }\n";

// Adds the key line unless a line already holds the key.
std::string install_key_as_user() {
  return "h=$1; line=$2; blob=$3\n"
         "umask 077\n"
         "d=\"$h/.ssh\"; f=\"$d/authorized_keys\"\n"
         "if [ -L \"$d\" ] || [ -L \"$f\" ]; then echo \"$d or $f is a symbolic link, so it was not changed\" >&2; "
         "exit 42; fi\n"
         "[ -d \"$d\" ] || mkdir \"$d\" || exit 43\n"
         "chmod 700 \"$d\" || exit 43\n"
         "if [ -f \"$f\" ] && awk -v b=\"$blob\" '" +
         std::string(kKeyLineAwk) +
         "this_key() { found = 1; exit } END { exit !found }' \"$f\"; then echo present; else\n"
         "  if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\"; fi\n"
         "  printf '%s\\n' \"$line\" >> \"$f\" || exit 44\n"
         "  echo added\n"
         "fi\n"
         "chmod 600 \"$f\" || exit 44";
}

// Keeps every line but those that hold the key.
std::string remove_key_as_user() {
  return "f=\"$1/.ssh/authorized_keys\"; blob=$2\n"
         "[ -L \"$1/.ssh\" ] && exit 0\n"
         "if [ -f \"$f\" ] && [ ! -L \"$f\" ]; then\n"
         "  rm -f \"$f.qor-tmp\" || exit 1\n"
         "  awk -v b=\"$blob\" '" +
         std::string(kKeyLineAwk) +
         "!this_key() { print }' \"$f\" > \"$f.qor-tmp\" && cat \"$f.qor-tmp\" > \"$f\" && "
         "rm -f \"$f.qor-tmp\" || exit 1\n"
         "fi";
}

std::string install_key_script(std::string_view user, std::string_view key_line) {
  return path_line() + "\n" + user_line(user) + "\nline=" + shell_quote(key_line) +
         "\nblob=" + shell_quote(admin_key_data(key_line)) + "\n" + std::string(kFindUserLines) +
         "[ -n \"$h\" ] && [ -d \"$h\" ] || { echo \"the home folder of $u does not exist\" >&2; exit 41; }\n" +
         as_user(install_key_as_user(), "\"$h\" \"$line\" \"$blob\"");
}

}  // namespace

tl::expected<std::vector<AdminSetupStep>, std::string> posix_admin_plan(const HostFacts& f, const PosixPlanInput& in) {
  if (auto refusal = check_admin_tools(f, in.create_user)) return tl::unexpected(*refusal);
  std::string rule;
  if (in.rule_text) {
    rule = *in.rule_text;
  } else {
    auto built = sudo_rule_text(in.username, in.full_rule, f, in.new_user);
    if (!built) return tl::unexpected(built.error());
    rule = *built;
  }
  using K = AdminSetupStep::Kind;
  std::vector<AdminSetupStep> steps;
  steps.push_back({"Check that sudo reads its drop-in folder", "root", sudoers_dropin_check_script(f, in.username),
                   K::check});
  if (in.create_user) {
    steps.push_back({"Create the user " + in.username, "root",
                     join_lines({path_line(), user_line(in.username),
                                 "if id \"$u\" >/dev/null 2>&1; then echo \"the user $u exists already\" >&2; exit 30; fi",
                                 *add_user_command(f) + " || exit 31"}),
                     K::create_user});
  }
  if (in.new_user) {
    steps.push_back({"Turn off password login for the user (key login only)", "root",
                     join_lines({path_line(), user_line(in.username), *lock_password_command(f)}), K::lock_password});
  }
  steps.push_back({"Install the new key in the user's authorized_keys", "root",
                   install_key_script(in.username, in.key_line), K::install_key});
  steps.push_back({"Check the sudo rule with visudo and install it as " + sudo_rule_path(f, in.username), "root",
                   sudo_rule_install_script(f, in.username, rule), K::install_rule});
  steps.push_back({"Log in as " + in.username + " with the new key alone and test sudo", "adminUser",
                   std::string(sudo_test_script()), K::verify_login});
  return steps;
}

std::optional<std::string> read_existing_rule(std::string_view output) {
  constexpr std::string_view kMarker = "---qor-existing---";
  auto at = output.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + kMarker.size());
  if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  return std::string(rest);
}

SudoTestOutput read_sudo_test_output(std::string_view output) {
  SudoTestOutput out;
  for (std::string_view rest = output; !rest.empty();) {
    auto nl = rest.find('\n');
    if (trim_white_space(rest.substr(0, nl)) == "qor-sudo-true=allowed") out.sudo_works = true;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  constexpr std::string_view kList = "---qor-list---";
  constexpr std::string_view kStatus = "qor-list-status=";
  auto at = output.find(kList);
  std::string_view text = at == std::string_view::npos ? std::string_view() : output.substr(at + kList.size());
  auto st = text.rfind(kStatus);
  std::string_view listing = text;
  if (st != std::string_view::npos) {
    out.list_worked = trim_white_space(text.substr(st + kStatus.size())) == "0";
    listing = text.substr(0, st);
  }
  out.listing = std::string(trim_white_space(listing));
  return out;
}

tl::expected<std::string, std::string> judge_sudo_test(const SudoTestOutput& out, bool full_rule,
                                                       std::string_view user, const RestrictedCommands& commands) {
  const std::string u(user);
  if (full_rule) {
    if (out.sudo_works) return std::string("sudo works without a password");
    return tl::unexpected(u + " logged in with the key, but sudo without a password was refused");
  }
  if (out.sudo_works)
    return tl::unexpected(u + " can run any command with sudo without a password, more than the restricted rule "
                              "allows (another sudo rule gives it that)");
  const std::string ok = "sudo lists the restricted rule and refuses other commands";
  if (out.list_worked && out.listing.find(sudo_alias_base(user)) != std::string::npos) return ok;
  const std::vector<std::string>* first = !commands.pkg.empty()      ? &commands.pkg
                                          : !commands.reboot.empty() ? &commands.reboot
                                          : !commands.status.empty() ? &commands.status
                                                                     : nullptr;
  if (out.list_worked && first) {
    const std::string program = first->front().substr(0, first->front().find(' '));
    if (out.listing.find(program) != std::string::npos) return ok;
  }
  std::string failure = u + " logged in with the key, but sudo does not list the new rule";
  for (std::string_view rest = out.listing; !rest.empty();) {
    auto nl = rest.find('\n');
    const std::string_view line = trim_white_space(rest.substr(0, nl));
    if (!line.empty()) {
      failure += ": " + std::string(line.substr(0, 200));
      break;
    }
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return tl::unexpected(failure);
}

std::string admin_undo_script(const HostFacts& f, std::string_view user, const AdminUndo& undo) {
  std::string s = path_line() + "\n" + user_line(user) + "\nfail=0\n";
  using R = AdminUndo::RuleBefore;
  if (undo.rule_before == R::created) {
    s += "rm -f " + shell_quote(sudo_rule_path(f, user)) +
         " || { echo 'could not remove the sudo rule' >&2; fail=1; }\n";
  } else if (undo.rule_before == R::replaced) {
    s += "( " + sudo_rule_install_script(f, user, undo.rule_before_text) +
         " ) >/dev/null || { echo 'could not put the earlier sudo rule back' >&2; fail=1; }\n";
  }
  if (undo.installed_key_blob && !undo.user_created) {
    s += "blob=" + shell_quote(*undo.installed_key_blob) + "\n";
    s += "e=$(getent passwd \"$u\" 2>/dev/null) || e=$(grep \"^$u:\" /etc/passwd)\n";
    s += "h=$(printf '%s\\n' \"$e\" | cut -d: -f6)\n";
    s += "if [ -n \"$h\" ]; then " + as_user(remove_key_as_user(), "\"$h\" \"$blob\"") +
         " || { echo 'could not take the key out again' >&2; fail=1; }; fi\n";
  }
  if (undo.user_created) {
    // Only a user carrying this program's note goes: one of the same name
    // made by someone else in the meantime stays.
    s += "mine=0; e=$(getent passwd \"$u\" 2>/dev/null) || e=$(grep \"^$u:\" /etc/passwd)\n";
    s += "case \"$(printf '%s\\n' \"$e\" | cut -d: -f5)\" in *" + shell_quote(kCreatedUserMarker) +
         "*) mine=1;; esac\n";
    if (auto remove = remove_user_command(f)) {
      s += "if [ $mine = 1 ] && id \"$u\" >/dev/null 2>&1; then " + *remove + " >/dev/null 2>&1; fi\n";
      s += "if [ $mine = 1 ] && id \"$u\" >/dev/null 2>&1; then echo \"could not remove the user $u\" >&2; fail=1; "
           "fi\n";
    } else {
      s += "if [ $mine = 1 ] && id \"$u\" >/dev/null 2>&1; then echo \"no tool to remove the user $u was found\" >&2; "
           "fail=1; fi\n";
    }
  }
  s += "exit $fail";
  return s;
}

std::string redact_shown_text(std::string_view text, const std::vector<std::string>& secrets) {
  static const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  std::string out(text);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    if (secret.size() >= 8) {
      std::string next;
      std::size_t from = 0;
      for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
        next.append(out, from, at - from);
        next += kMask;
        from = at + secret.size();
      }
      next.append(out, from);
      out = std::move(next);
    } else {
      std::string next;
      std::size_t from = 0;
      while (true) {
        auto sp = out.find(' ', from);
        std::string_view piece(out.data() + from, (sp == std::string::npos ? out.size() : sp) - from);
        next += piece == secret ? kMask : std::string(piece);
        if (sp == std::string::npos) break;
        next += ' ';
        from = sp + 1;
      }
      out = std::move(next);
    }
  }
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kPriv = "PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END ";
  while (true) {
    auto b = out.find(kBegin);
    if (b == std::string::npos) break;
    auto p = out.find(kPriv, b);
    if (p == std::string::npos) break;
    auto e = out.find(kEnd, p + kPriv.size());
    std::size_t stop = out.size();
    if (e != std::string::npos) {
      auto q = out.find(kPriv, e);
      if (q != std::string::npos) stop = q + kPriv.size();
    }
    out.replace(b, stop - b, "<private key hidden>");
  }
  return out;
}

}  // namespace qor
