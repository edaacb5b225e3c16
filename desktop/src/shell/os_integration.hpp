#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::desktop {

// How copies made in other programs reach the engine.
enum class ClipboardCapture : std::uint8_t {
  // Every change, as it happens (X11).
  Always,
  // Changes made while another program had the focus, once the program's
  // window has it again (Wayland only tells the focused program).
  OnFocus,
  None,
};
constexpr auto json_enum_names(ClipboardCapture) {
  return std::array<std::string_view, 3>{"always", "onFocus", "none"};
}

// What the program really registered with the desktop, as it stands now.
struct OsIntegrationState {
  // logind answered on the system bus: sleep and session locks are seen.
  bool logind = false;
  // A screen saver service is on the session bus.
  bool screen_saver = false;
  ClipboardCapture clipboard = ClipboardCapture::None;
};

// The OsIntegration reply: lockDetection, lockNote, clipboardCapture,
// clipboardNote.
std::string os_integration_json(const OsIntegrationState& state);

}  // namespace qor::desktop
