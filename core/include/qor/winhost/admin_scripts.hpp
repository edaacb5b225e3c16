#pragma once

// The PowerShell scripts sent to Windows hosts for the administrator-account
// setup and the follow-mode prompt hook, and the readers of what they print.
// Each script is a wire format: its exit statuses and printed markers are
// what the callers read. Every value from the user or the system goes in
// through ps_quote, never pasted raw.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/json/record.hpp"
#include "qor/winhost/admin_facts.hpp"

namespace qor {

// 'text' with every apostrophe and typographic single quote doubled:
// PowerShell treats U+2018 to U+201B as apostrophes too.
std::string ps_quote(std::string_view text);

// The two lines every step script starts with: stop on errors, and Fail,
// which writes its message to the error stream and exits with its status.
std::string_view win_fail_prelude();

inline constexpr std::string_view kWindowsMarkerDescription = "Qorvane created this user.";
inline constexpr std::string_view kWindowsAdminKeysFile = "C:\\ProgramData\\ssh\\administrators_authorized_keys";
// Placeholders the preview shows for a key that is made on confirmation.
inline constexpr std::string_view kPreviewKeyLine = "<new key, generated when you confirm>";
inline constexpr std::string_view kPreviewKeyData = "<the new key's data>";

std::string win_admin_facts_script(std::string_view user);
std::string win_create_user_script(std::string_view user);
std::string win_add_administrator_script(std::string_view user);
std::string win_install_admin_key_script(std::string_view key_line);
// The key's Base64 body: the second field of the line, or the whole line.
std::string admin_key_data(std::string_view key_line);
std::string_view win_identity_probe();

struct AdminSetupStep {
  enum class Kind { check, create_user, add_to_administrators, lock_password, install_key, install_rule, verify_login };
  std::string title;
  std::string runner;  // "account", "root" or "adminUser"
  std::string command;
  Kind kind = Kind::check;  // not part of the JSON form
  friend bool operator==(const AdminSetupStep&, const AdminSetupStep&) = default;
  static constexpr auto json_fields() {
    return json::record("AdminSetupStep", json::field("title", &AdminSetupStep::title),
                        json::field("runner", &AdminSetupStep::runner),
                        json::field("command", &AdminSetupStep::command));
  }
};

// The steps for these facts, or the refusal that stops the setup before
// anything runs.
tl::expected<std::vector<AdminSetupStep>, std::string> win_admin_plan(const WindowsAdminFacts& facts,
                                                                       std::string_view user,
                                                                       std::string_view key_line, bool create_user);

struct IdentityReport {
  std::string user;
  bool elevated = false;
  bool in_administrators = false;
  friend bool operator==(const IdentityReport&, const IdentityReport&) = default;
};
IdentityReport parse_identity_report(std::string_view output);

struct TargetUserCheck {
  bool ok = false;   // a note when true, a problem when false
  std::string text;
  friend bool operator==(const TargetUserCheck&, const TargetUserCheck&) = default;
};
TargetUserCheck check_windows_target_user(const IdentityReport& report, std::string_view target);

struct WindowsAdminUndo {
  // The key line this run appended (its install printed "added").
  std::optional<std::string> key_line;
  bool created_user = false;
  bool added_to_administrators = false;
};
std::string win_admin_rollback_script(std::string_view user, const WindowsAdminUndo& undo);

// The prompt hook typed into PowerShell (one line), and the installer that
// writes it into the account's profiles.
std::string_view powershell_osc7_hook();
inline constexpr std::string_view kOsc7ProfileMarker =
    "# Qorvane: report the working directory (OSC 7) for SFTP follow mode";
std::string powershell_osc7_hook_script();

struct Osc7InstallReport {
  std::string policy;
  std::vector<std::string> added;
  std::vector<std::string> present;
  friend bool operator==(const Osc7InstallReport&, const Osc7InstallReport&) = default;
};
Osc7InstallReport parse_osc7_install_report(std::string_view output);

}  // namespace qor
