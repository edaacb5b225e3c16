#pragma once

#include <functional>
#include <memory>

#include "platform/app.hpp"

namespace qor::desktop {

struct AppState;

// What a program adds before its main window opens: command rows, for one.
using ProgramSetup = std::function<void(App& app, const std::shared_ptr<AppState>& state)>;

// The desktop program from start to end: the data folder, the graphics
// mode, the log, the engine and its runtime, the windows with their
// commands, the event forwarder and the desktop's lock and clipboard
// signals, then the event loop on this thread. Returns the process exit
// code: 101 when start-up fails, with a one-line reason on standard error.
// `--automation` lets a WebDriver session drive the windows.
int run_program(int argc, char** argv, AssetSet interface_files, const Acl& acl, const ProgramSetup& setup = {});

}  // namespace qor::desktop
