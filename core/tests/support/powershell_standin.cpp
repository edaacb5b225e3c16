#include "support/powershell_standin.hpp"

#include <cstdio>
#include <utility>
#include <vector>

namespace qor::test {
namespace {

constexpr const char* kShellPath = "/usr/local/bin/qor-powershell-standin";

// Runs as the account's login shell: sshd starts it as `shell -c <line>`.
constexpr const char* kScript = R"SH(#!/bin/sh
mode=$(cat "$HOME/.standin-mode" 2>/dev/null)
# A terminal session (no command) gets a plain POSIX shell to type into.
if [ "$1" != "-c" ]; then exec /bin/sh "$@"; fi
line=$2
if [ "$line" = 'echo %OS% $env:OS' ]; then
  if [ "$mode" = mute ]; then exit 0; fi
  if [ "$mode" = cmd ]; then printf 'Windows_NT $env:OS\r\n'; else printf '%%OS%%\r\nWindows_NT\r\n'; fi
  exit 0
fi
prefix='powershell -NoProfile -NonInteractive -OutputFormat Text -EncodedCommand '
case "$line" in
  "$prefix"*) ;;
  *) printf "'%s' is not recognized as an internal or external command,\r\n" "${line%% *}" >&2; exit 1 ;;
esac
encoded=${line#"$prefix"}
printf '%s' "$encoded" | base64 -d | iconv -f UTF-16LE -t UTF-8 > "$HOME/.standin-got" || exit 91
if ! cmp -s "$HOME/.standin-got" "$HOME/.standin-bootstrap"; then echo "unexpected bootstrap" >&2; exit 92; fi
script_line=
IFS= read -r script_line
if [ -z "$script_line" ]; then echo 'no script on standard input' >&2; exit 90; fi
# Written aside and renamed: a monitor that starts the probe again must not
# leave a reader of the last script an empty file for a moment.
printf '%s' "$script_line" | base64 -d > "$HOME/last-script.$$" || exit 93
mv -f "$HOME/last-script.$$" "$HOME/last-script" || exit 93
cat > "$HOME/last-input"
{ cat "$HOME/last-script"; printf '\n----qor-script----\n'; } >> "$HOME/script-log"
for m in $(ls -r "$HOME"/answers/*.marker 2>/dev/null); do
  if grep -qF -f "$m" "$HOME/last-script"; then
    a=${m%.marker}
    cat "$a.out"
    cat "$a.err" >&2
    exit "$(cat "$a.status")"
  fi
done
if [ -f "$HOME/answer.status" ]; then
  cat "$HOME/answer.out"
  cat "$HOME/answer.err" >&2
  exit "$(cat "$HOME/answer.status")"
fi
cat "$HOME/last-script"
exit 0
)SH";

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

tl::expected<void, std::string> ok_or(const CommandResult& result, const std::string& what) {
  if (result.exit_code == 0) return {};
  return tl::make_unexpected(what + " failed: " + result.err);
}

}  // namespace

tl::expected<PowerShellStandIn, std::string> PowerShellStandIn::install(const SandboxHost& host, std::string user,
                                                                        StandInShell shell,
                                                                        const std::string& bootstrap,
                                                                        const std::string& public_key_line) {
  if (auto written = host.write_file(kShellPath, kScript, "0755"); !written) return tl::make_unexpected(written.error());
  if (auto added = host.add_user(user, "", kShellPath); !added) return tl::make_unexpected(added.error());
  if (auto authorized = host.authorize_key(user, public_key_line); !authorized)
    return tl::make_unexpected(authorized.error());
  const std::string home = "/home/" + user;
  if (auto w = host.write_file(home + "/.standin-bootstrap", bootstrap); !w) return tl::make_unexpected(w.error());
  if (auto w = host.write_file(home + "/.standin-mode", shell == StandInShell::cmd ? "cmd" : shell == StandInShell::mute ? "mute" : "powershell"); !w)
    return tl::make_unexpected(w.error());
  if (auto owned = ok_or(host.run("chown -R " + quote(user) + " " + quote(home)), "chown"); !owned)
    return tl::make_unexpected(owned.error());
  return PowerShellStandIn(host, std::move(user), home);
}

tl::expected<void, std::string> PowerShellStandIn::record(const StandInAnswer& answer) const {
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"answer.out", answer.out},
                                   {"answer.err", answer.err},
                                   {"answer.status", std::to_string(answer.status)}}) {
    if (auto w = host_->write_file(home_ + "/" + name, text); !w) return w;
  }
  return {};
}

tl::expected<void, std::string> PowerShellStandIn::record_for(const std::string& marker,
                                                              const StandInAnswer& answer) const {
  char name[16];
  std::snprintf(name, sizeof name, "%03d", ++marked_);
  const std::string base = home_ + "/answers/" + name;
  if (auto made = ok_or(host_->run("mkdir -p " + quote(home_ + "/answers")), "mkdir"); !made) return made;
  for (const auto& [suffix, text] : {std::pair<std::string, std::string>{".out", answer.out},
                                     {".err", answer.err},
                                     {".status", std::to_string(answer.status)},
                                     {".marker", marker + "\n"}}) {
    if (auto w = host_->write_file(base + suffix, text); !w) return w;
  }
  return ok_or(host_->run("chown -R " + quote(user_) + " " + quote(home_ + "/answers")), "chown");
}

tl::expected<std::vector<std::string>, std::string> PowerShellStandIn::scripts() const {
  auto log = host_->read_file(home_ + "/script-log");
  if (!log) return std::vector<std::string>{};
  std::vector<std::string> out;
  const std::string end = "\n----qor-script----\n";
  for (std::size_t at = 0, next; (next = log->find(end, at)) != std::string::npos; at = next + end.size())
    out.push_back(log->substr(at, next - at));
  return out;
}

tl::expected<void, std::string> PowerShellStandIn::forget_answer() const {
  return ok_or(host_->run("rm -f " + quote(home_) + "/answer.*"), "rm");
}

tl::expected<std::string, std::string> PowerShellStandIn::last_script() const {
  return host_->read_file(home_ + "/last-script");
}

tl::expected<std::string, std::string> PowerShellStandIn::last_input() const {
  return host_->read_file(home_ + "/last-input");
}

}  // namespace qor::test
