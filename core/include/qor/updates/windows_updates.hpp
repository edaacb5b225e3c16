#pragma once

// Reading what the Windows Update scripts print: the search's marker lines
// into a check result, the install's result rows into one sentence, the
// agent's error codes into sentences for people, and the boot identities
// a restart is confirmed by.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/updates/update_check.hpp"

namespace qor {

struct WindowsUpdateResult {
  std::string step;
  std::uint32_t result_code = 0;
  std::string hresult;
  bool reboot_required = false;
  std::string kb;
  std::string title;
};

// One "upd" value: KB numbers, security flag, severity, classification,
// size, downloaded flag, update id, title, tab-separated.
std::optional<PendingPackage> parse_wu_update_row(std::string_view value);
// One "result" value: step, result code, HRESULT, reboot flag, KB, title.
std::optional<WindowsUpdateResult> parse_wu_result_row(std::string_view value);

std::string windows_update_error_text(std::string_view code, std::string_view message);
// Never fails: every problem ends in the outcome's error or the notes.
PosixCheckResult windows_update_search(std::string_view stdout_text, std::string_view stderr_text,
                                       std::optional<std::int32_t> exit_status);

struct WindowsInstallReport {
  std::vector<WindowsUpdateResult> results;
  std::optional<std::string> error;
  std::optional<std::uint32_t> exit_code;
  bool reboot_required = false;
};
WindowsInstallReport read_windows_install(std::string_view stdout_text);
std::optional<std::string> windows_install_summary(const WindowsInstallReport& report);
std::optional<std::string> windows_exit_status_text(std::uint32_t status);

// Tick-based identities ("t:" and Unix seconds) within a minute of each
// other are one boot; any other identities only when equal.
bool windows_same_boot(std::string_view before, std::string_view after);
// Whether a "rebootstate" value counts a pending restart.
bool reboot_state_pending(std::string_view value);

}  // namespace qor
