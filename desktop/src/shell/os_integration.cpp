#include "shell/os_integration.hpp"

#include "qor/json/writer.hpp"

namespace qor::desktop {
namespace {

std::string_view lock_note(const OsIntegrationState& state) {
  if (state.logind && state.screen_saver) {
    return "Detected through logind (sleep and session lock) and the desktop's screen saver.";
  }
  if (state.logind) return "Detected through logind (sleep and session lock).";
  if (state.screen_saver) return "Detected through the desktop's screen saver; sleep is not detected.";
  return "This desktop tells Qorvane neither about sleep nor about screen locking.";
}

std::string_view clipboard_note(ClipboardCapture capture) {
  switch (capture) {
    case ClipboardCapture::Always:
      return "While Qorvane runs, copies made anywhere else on this computer go to Global.";
    case ClipboardCapture::OnFocus:
      return "Copies made in other programs go to Global when you switch back to Qorvane.";
    case ClipboardCapture::None:
      break;
  }
  return "Copies made in other programs are not captured on this desktop.";
}

}  // namespace

std::string os_integration_json(const OsIntegrationState& state) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("lockDetection");
  w.boolean(state.logind || state.screen_saver);
  w.key("lockNote");
  w.string(lock_note(state));
  w.key("clipboardCapture");
  w.string(json_enum_names(ClipboardCapture{})[static_cast<std::size_t>(state.clipboard)]);
  w.key("clipboardNote");
  w.string(clipboard_note(state.clipboard));
  w.end_object();
  return out;
}

}  // namespace qor::desktop
