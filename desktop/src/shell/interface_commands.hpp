#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "shell/os_integration.hpp"

namespace qor::desktop {

class CommandTable;
class Platform;
struct AppState;

// What the commands ask of the desktop itself.
struct ShellServices {
  // Opens a web address in the default browser.
  std::function<tl::expected<void, std::string>(const std::string& uri)> open_uri;
  // Opens a local file with its default program, for editing.
  std::function<tl::expected<void, std::string>(const std::filesystem::path& path)> open_path;
  // What is registered with the desktop now.
  std::function<OsIntegrationState()> os_integration;
  // Ends the event loop so that the program starts again.
  std::function<void()> restart;
};

// Registers the request command and every interface command the page is
// granted: their arguments, the thread each runs on and the form of its
// reply.
void add_interface_commands(CommandTable& table, const std::shared_ptr<AppState>& state, ShellServices services);

// Remembers the open windows' layout as the automatic workspace (once per
// run, when the setting asks for it) and logs what came of it. Main thread.
void remember_layout_at_quit(Platform& platform, AppState& state);

}  // namespace qor::desktop
