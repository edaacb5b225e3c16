#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/os_integration.hpp"

namespace qor::desktop {

// Watches the desktop's clipboard for copies made in other programs and
// hands their text over, on the main thread. Copies made in this program,
// content that offers no text, and content a password manager marked
// (x-kde-passwordManagerHint) are never read. On X11 every change is seen;
// on Wayland only those made before the program's window gets the focus
// back, since the compositor tells only the focused program.
class ClipboardWatch {
 public:
  static std::unique_ptr<ClipboardWatch> start(std::function<void(std::string text)> on_copied);
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  ClipboardCapture capture() const { return capture_; }

  struct State;

 private:
  ClipboardWatch(std::shared_ptr<State> state, ClipboardCapture capture)
      : state_(std::move(state)), capture_(capture) {}
  std::shared_ptr<State> state_;
  ClipboardCapture capture_;
};

}  // namespace qor::desktop
