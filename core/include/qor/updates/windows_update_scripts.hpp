#pragma once

// The PowerShell scripts of Windows updates: the check (any account; an
// administrator's search goes through a one-time SYSTEM task, since the
// agent refuses network logons), the install (always through the task),
// the restart and the boot id.

#include <string>

#include "qor/updates/update_records.hpp"

namespace qor {

// Off for every script sent to a real host. The tests' scripts read the
// simulation and no-task switches from the host's environment.
enum class WindowsScriptSwitches : std::uint8_t { Off, ForTests };

std::string windows_check_script(WindowsScriptSwitches switches = WindowsScriptSwitches::Off);
std::string windows_install_script(UpdateScope scope, WindowsScriptSwitches switches = WindowsScriptSwitches::Off);
std::string windows_restart_script();
std::string windows_boot_id_script();
// The text the task runs as SYSTEM (its payload), for the tests.
std::string windows_worker_text(WindowsScriptSwitches switches = WindowsScriptSwitches::Off);

}  // namespace qor
