#pragma once

#include <functional>

#include "platform/app.hpp"

namespace qor::desktop {

// What a program adds before its main window opens: command rows, for one.
using ProgramSetup = std::function<void(App& app)>;

// The desktop program: parses its arguments, opens the display, registers
// the commands, opens the main window and runs the event loop. Returns the
// process exit code. `--automation` lets a WebDriver session drive it.
int run_program(int argc, char** argv, AssetSet interface_files, const Acl& acl, const ProgramSetup& setup = {});

}  // namespace qor::desktop
