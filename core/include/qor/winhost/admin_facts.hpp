#pragma once

// What an administrator-account setup needs to know about a Windows host,
// the refusals those facts lead to, and the user-name rules shared with
// POSIX hosts.

#include <optional>
#include <string>
#include <string_view>

namespace qor {

struct WindowsAdminFacts {
  enum class AdminKeys { yes, no, unknown };
  std::string caption;
  // The local user of the admin name; absent when there is none.
  std::optional<std::string> user_sid;
  bool user_enabled = false;
  bool user_admin = false;
  bool user_mark = false;
  bool elevated = false;
  bool localaccounts = false;
  bool dc = false;
  bool sshdir = false;
  bool keysfile = false;
  AdminKeys adminkeys = AdminKeys::unknown;
};

// Reads the facts script's "key=value" lines; never fails.
WindowsAdminFacts parse_windows_admin_facts(std::string_view output);

// Why the host cannot be set up, or none.
std::optional<std::string> windows_admin_error_text(const WindowsAdminFacts& facts);

// The user-name rules of an admin account on any host.
std::optional<std::string> validate_admin_username(std::string_view name);
// Those rules, then Windows' own: at most 20 characters, no built-in name.
std::optional<std::string> validate_windows_user_name(std::string_view name);

}  // namespace qor
