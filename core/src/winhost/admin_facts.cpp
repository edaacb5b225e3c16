#include "qor/winhost/admin_facts.hpp"

#include "qor/base/text.hpp"

namespace qor {

WindowsAdminFacts parse_windows_admin_facts(std::string_view output) {
  WindowsAdminFacts facts;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto lf = output.find('\n', start);
    const auto end = lf == std::string_view::npos ? output.size() : lf;
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trim_white_space(line.substr(0, eq));
    const auto value = trim_white_space(line.substr(eq + 1));
    const bool on = value == "1";
    if (key == "caption") facts.caption = std::string(value);
    else if (key == "user.sid") facts.user_sid = std::string(value);
    else if (key == "user.enabled") facts.user_enabled = on;
    else if (key == "user.admin") facts.user_admin = on;
    else if (key == "user.mark") facts.user_mark = on;
    else if (key == "elevated") facts.elevated = on;
    else if (key == "localaccounts") facts.localaccounts = on;
    else if (key == "dc") facts.dc = on;
    else if (key == "sshdir") facts.sshdir = on;
    else if (key == "keysfile") facts.keysfile = on;
    else if (key == "adminkeys")
      facts.adminkeys = value == "1"   ? WindowsAdminFacts::AdminKeys::yes
                        : value == "0" ? WindowsAdminFacts::AdminKeys::no
                                       : WindowsAdminFacts::AdminKeys::unknown;
  }
  return facts;
}

std::optional<std::string> windows_admin_error_text(const WindowsAdminFacts& facts) {
  if (!facts.elevated)
    return "the account you act as is not an administrator on this Windows host (or its session is not elevated); "
           "admin setup on Windows needs an administrator account";
  if (facts.dc) return "this host is a domain controller, which has no local users";
  if (!facts.localaccounts) return "the LocalAccounts module of Windows PowerShell 5.1 is not available on this host";
  if (!facts.sshdir) return "C:\\ProgramData\\ssh was not found (is OpenSSH Server installed?)";
  switch (facts.adminkeys) {
    case WindowsAdminFacts::AdminKeys::yes: return std::nullopt;
    case WindowsAdminFacts::AdminKeys::no:
      return "this host's sshd_config does not read administrators_authorized_keys for Administrators (the \"Match "
             "Group administrators\" block was changed), so the new key would not be used";
    case WindowsAdminFacts::AdminKeys::unknown: break;
  }
  return "sshd_config could not be read";
}

std::optional<std::string> validate_admin_username(std::string_view name) {
  if (name.empty()) return "enter a user name";
  if (name.size() > 32) return "the user name is too long (32 characters at most)";
  if (name == "root") return "root cannot be set up as an admin account";
  const char first = name.front();
  if (!((first >= 'a' && first <= 'z') || first == '_')) return "the user name must start with a lower-case letter or _";
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return "use lower-case letters, digits, _ and - only in the user name";
  }
  return std::nullopt;
}

std::optional<std::string> validate_windows_user_name(std::string_view name) {
  if (auto error = validate_admin_username(name)) return error;
  // The POSIX rules allow ASCII only, so bytes are characters here.
  if (name.size() > 20) return "Windows user names have at most 20 characters";
  if (eq_ignore_ascii_case(name, "guest") || eq_ignore_ascii_case(name, "administrator"))
    return std::string(name) + " is a built-in Windows account";
  return std::nullopt;
}

}  // namespace qor
