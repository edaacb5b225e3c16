#include "qor/keyops/sshd_config.hpp"

#include <algorithm>
#include <vector>

#include "qor/base/text.hpp"
#include "qor/remote/sudo.hpp"

namespace qor {
namespace {

constexpr std::string_view kConfigMarker = "---qor-config---";
constexpr std::string_view kDropinMarker = "---qor-dropin---";

constexpr std::string_view kProbeScript =
    "main=\n"
    "for c in /etc/ssh/sshd_config /usr/etc/ssh/sshd_config; do [ -f \"$c\" ] && { main=$c; break; }; done\n"
    "[ -n \"$main\" ] || { echo 'no sshd_config was found' >&2; exit 4; }\n"
    "sshd=\n"
    "for s in /usr/sbin/sshd /usr/bin/sshd /sbin/sshd /usr/local/sbin/sshd; do [ -x \"$s\" ] && { sshd=$s; break; }; "
    "done\n"
    "[ -n \"$sshd\" ] || sshd=$(command -v sshd) || { echo 'sshd was not found' >&2; exit 4; }\n"
    "echo \"main=$main\"\n"
    "echo \"sshd=$sshd\"\n"
    "echo '---qor-config---'\n"
    "cat \"$main\"\n"
    "echo\n"
    "for d in /etc/ssh/sshd_config.d /usr/etc/ssh/sshd_config.d; do\n"
    "if [ -f \"$d/50-qorvane.conf\" ]; then echo \"---qor-dropin---$d\"; cat \"$d/50-qorvane.conf\"; echo; fi\n"
    "done";

constexpr std::string_view kReloadScript =
    "if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then\n"
    "  for u in ssh sshd; do\n"
    "    if systemctl reload \"$u\" >/dev/null 2>&1; then echo \"reloaded with systemctl ($u)\"; exit 0; fi\n"
    "  done\n"
    "fi\n"
    "pid=\n"
    "for p in /proc/[0-9]*; do\n"
    "  c=$(tr '\\000' ' ' < \"$p/cmdline\" 2>/dev/null) || continue\n"
    "  case \"$c\" in \"sshd: \"*\"[listener]\"*) pid=${p#/proc/}; break;; esac\n"
    "done\n"
    "if [ -z \"$pid\" ]; then\n"
    "  for f in /run/sshd.pid /var/run/sshd.pid; do [ -s \"$f\" ] && { pid=$(cat \"$f\"); break; }; done\n"
    "fi\n"
    "[ -n \"$pid\" ] || { echo \"the running sshd was not found\" >&2; exit 7; }\n"
    "kill -HUP \"$pid\" || exit 7\n"
    "echo \"reloaded with SIGHUP ($pid)\"";

// Each line without its line end, trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(trim_white_space(line));
    at = end + 1;
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The configuration lines that count: neither blank nor comments.
std::vector<std::vector<std::string_view>> setting_lines(std::string_view text) {
  std::vector<std::vector<std::string_view>> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    out.push_back(words(line));
  }
  return out;
}

std::string with(std::string_view text, std::string_view name, std::string_view value) {
  std::string out(text);
  const std::string slot = "{" + std::string(name) + "}";
  for (std::size_t at = out.find(slot); at != std::string::npos; at = out.find(slot, at + value.size())) {
    out.replace(at, slot.size(), value);
  }
  return out;
}

}  // namespace

std::string_view sshd_probe_script() { return kProbeScript; }
std::string_view sshd_reload_script() { return kReloadScript; }

SshdConfigDump parse_sshd_config_dump(std::string_view output) {
  SshdConfigDump dump;
  const std::size_t marker = output.find(kConfigMarker);
  const std::string_view head = output.substr(0, marker);
  const std::string_view rest =
      marker == std::string_view::npos ? std::string_view() : output.substr(marker + kConfigMarker.size());
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 5 && line.starts_with("main=")) dump.main_path = trim_white_space(line.substr(5));
    if (line.size() >= 5 && line.starts_with("sshd=")) dump.sshd_path = trim_white_space(line.substr(5));
    at = end + 1;
  }
  std::size_t piece = rest.find(kDropinMarker);
  dump.main_text = rest.substr(0, piece);
  while (piece != std::string_view::npos) {
    const std::size_t start = piece + kDropinMarker.size();
    const std::size_t next = rest.find(kDropinMarker, start);
    std::string_view body = rest.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t lf = body.find('\n');
    const std::string folder(trim_white_space(body.substr(0, lf)));
    std::string_view content = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
    if (content.ends_with('\n')) content.remove_suffix(1);
    dump.drop_ins[folder] = std::string(content);
    piece = next;
  }
  return dump;
}

std::optional<std::string> included_dropin_dir(std::string_view main_text) {
  constexpr std::string_view kSuffix = "/*.conf";
  std::vector<std::string> folders;
  for (const auto& line : setting_lines(main_text)) {
    if (eq_ignore_ascii_case(line[0], "match")) break;
    if (!eq_ignore_ascii_case(line[0], "include")) continue;
    for (std::size_t i = 1; i < line.size(); ++i) {
      std::string_view word = line[i];
      while (!word.empty() && word.front() == '"') word.remove_prefix(1);
      while (!word.empty() && word.back() == '"') word.remove_suffix(1);
      if (!word.ends_with(kSuffix)) continue;
      const std::string_view folder = word.substr(0, word.size() - kSuffix.size());
      if (!folder.ends_with("sshd_config.d")) continue;
      std::string absolute = folder.starts_with('/') ? std::string(folder) : "/etc/ssh/" + std::string(folder);
      if (std::find(folders.begin(), folders.end(), absolute) == folders.end()) folders.push_back(std::move(absolute));
    }
  }
  if (std::find(folders.begin(), folders.end(), "/etc/ssh/sshd_config.d") != folders.end()) {
    return "/etc/ssh/sshd_config.d";
  }
  if (folders.empty()) return std::nullopt;
  return folders.front();
}

std::optional<std::string> blocking_password_line(std::string_view main_text) {
  for (std::string_view line : trimmed_lines(main_text)) {
    if (line.empty() || line.front() == '#') continue;
    const auto parts = words(line);
    if (eq_ignore_ascii_case(parts[0], "match") || eq_ignore_ascii_case(parts[0], "include")) return std::nullopt;
    if (!eq_ignore_ascii_case(parts[0], "passwordauthentication") &&
        !eq_ignore_ascii_case(parts[0], "kbdinteractiveauthentication") &&
        !eq_ignore_ascii_case(parts[0], "challengeresponseauthentication")) {
      continue;
    }
    if (parts.size() > 1 && eq_ignore_ascii_case(parts[1], "no")) continue;
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> sshd_effective_value(std::string_view text, std::string_view keyword) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto parts = words(text.substr(at, end - at));
    if (!parts.empty() && parts[0] == keyword) return parts.size() > 1 ? ascii_lower(parts[1]) : std::string();
    at = end + 1;
  }
  return std::nullopt;
}

std::string dropin_text(std::string_view keyword) {
  return "# Written by Qorvane: password login is off on this host.\n"
         "# Delete this file and reload sshd to turn it back on.\n"
         "PasswordAuthentication no\n" +
         std::string(keyword) + " no\n";
}

std::string dropin_apply_script(std::string_view folder, std::string_view path, std::string_view sshd,
                                std::string_view keyword) {
  constexpr std::string_view kTemplate =
      "d={0}\n"
      "f={1}\n"
      "sshd={2}\n"
      "mkdir -p \"$d\" || exit 5\n"
      "umask 022\n"
      "printf %s {3} > \"$f.tmp\" && chmod 644 \"$f.tmp\" && mv -f \"$f.tmp\" \"$f\" || exit 5\n"
      "if ! out=$(\"$sshd\" -t 2>&1); then echo \"$out\" >&2; exit 6; fi\n"
      "echo '---qor-effective---'\n"
      "\"$sshd\" -T 2>&1 || true";
  std::string script = with(kTemplate, "0", shell_quote(folder));
  script = with(script, "1", shell_quote(path));
  script = with(script, "2", shell_quote(sshd));
  return with(script, "3", shell_quote(dropin_text(keyword)));
}

std::string dropin_remove_script(const SshdConfigDump& dump) {
  std::string script;
  for (const auto& [folder, content] : dump.drop_ins) {
    script += "rm -f " + shell_quote(folder + "/" + std::string(kDropinName)) + "\n";
  }
  script += "if ! out=$(" + shell_quote(dump.sshd_path) + " -t 2>&1); then echo \"$out\" >&2; exit 6; fi\n";
  return script + std::string(kReloadScript);
}

std::string dropin_restore_script(const SshdConfigDump& dump) {
  std::string script;
  for (const auto& [folder, content] : dump.drop_ins) {
    script += "printf %s " + shell_quote(content) + " > " + shell_quote(folder + "/" + std::string(kDropinName)) +
              " || exit 1\n";
  }
  return script;
}

std::string dropin_undo_script(std::string_view path, const std::optional<std::string>& previous) {
  const std::string first = previous ? "printf %s " + shell_quote(*previous) + " > " + shell_quote(path)
                                     : "rm -f " + shell_quote(path);
  return first + "\n" + std::string(kReloadScript);
}

std::string undo_failed_text(std::string_view reason, std::string_view path) {
  return "undoing it failed too (" + std::string(reason) + "), so " + std::string(path) +
         " may still turn password login off; check it on the host";
}

}  // namespace qor
