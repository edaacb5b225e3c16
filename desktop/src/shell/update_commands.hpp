#pragma once

// The desktop updater's commands: a check on request and once at start-up,
// installing a found update at once (with progress, the vault locked first)
// or when the program exits.

#include <memory>

namespace qor::desktop {

class CommandTable;
class Platform;
struct AppState;

void add_update_commands(CommandTable& table, const std::shared_ptr<AppState>& state);
// From the set-up step: one check when the preferences ask for it.
void start_startup_update_check(const std::shared_ptr<AppState>& state);
// At the final exit: an update kept for quitting is installed.
void install_update_on_exit(AppState& state);

}  // namespace qor::desktop
