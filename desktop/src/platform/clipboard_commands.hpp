#pragma once

#include "platform/command.hpp"

namespace qor::desktop {

// The page's clipboard: `plugin:clipboard-manager|write_text` {text} puts
// text on the desktop's clipboard, `plugin:clipboard-manager|read_text`
// answers with the clipboard's text, or null when it holds none. A copy made
// here leaves this program owning the clipboard, which the clipboard watch
// recognises and never offers back as a copy from elsewhere.
void add_clipboard_commands(CommandTable& table);

}  // namespace qor::desktop
