#include "qor/session/terminal_profile.hpp"

#include <cmath>

#include "qor/inventory/host_input.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

std::vector<std::string> default_highlight_sets() {
  return {"builtin:errors", "builtin:success", "builtin:network", "builtin:urls", "builtin:timestamps"};
}

TerminalProfile default_terminal_profile() {
  TerminalProfile profile;
  profile.id = Uuid::v4();
  profile.name = "Default";
  profile.font_family = "Cascadia Mono, Consolas, 'DejaVu Sans Mono', monospace";
  profile.font_size = 14.0F;
  profile.line_height = 1.0F;
  profile.foreground = "#e6e6e6";
  profile.background = "#000000";
  profile.cursor_color = "#e6e6e6";
  profile.selection_color = "#3a5a8c";
  profile.palette.assign(kDefaultPalette.begin(), kDefaultPalette.end());
  profile.cursor_style = CursorStyle::Block;
  profile.cursor_blink = true;
  profile.scrollback = 10000;
  profile.is_default = true;
  profile.highlight_sets = default_highlight_sets();
  return profile;
}

tl::expected<void, CoreError> validate_profile(const TerminalProfile& profile) {
  if (auto ok = validate_name(profile.name); !ok) return ok;
  if (profile.palette.size() != 16) {
    return tl::unexpected(CoreError::invalid_input("a palette needs exactly 16 colours"));
  }
  // Written so that a NaN, which compares false both ways, is refused too.
  if (!(profile.font_size >= 6.0F && profile.font_size <= 48.0F)) {
    return tl::unexpected(CoreError::invalid_input("font size must be between 6 and 48"));
  }
  // A line height beyond the range of a float would be written as null,
  // which no reader takes back: the stored profile could never be read.
  if (!std::isfinite(profile.line_height)) {
    return tl::unexpected(CoreError::invalid_input("the line height must be a finite number"));
  }
  return {};
}

}  // namespace qor

template struct qor::json::Codec<qor::TerminalProfile>;
