#pragma once

#include "platform/command.hpp"

namespace qor::desktop {

// The desktop's own file dialogs, each modal to the window that asked:
// `plugin:dialog|open` {options: {title, defaultPath, filters, multiple,
// directory}} answers the chosen path (a list of paths with `multiple`),
// `plugin:dialog|save` {options: {title, defaultPath, filters}} the path to
// write; both answer null when the user cancels.
void add_dialog_commands(CommandTable& table);

}  // namespace qor::desktop
