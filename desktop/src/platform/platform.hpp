#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::desktop {

// Pixels: physical pixels are device pixels; logical pixels are physical
// pixels divided by the scale factor.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  // The part of the monitor not taken by panels and docks.
  PhysicalPosition work_position;
  PhysicalSize work_size;
};

template <class T>
using WindowResult = tl::expected<T, std::string>;

// One webview window. Main thread only. Reads and changes fail with a text
// when the window system cannot answer (for instance a window that is not
// mapped yet has no frame).
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual WindowResult<PhysicalPosition> outer_position() const = 0;
  virtual WindowResult<PhysicalSize> inner_size() const = 0;
  virtual WindowResult<PhysicalSize> outer_size() const = 0;
  virtual WindowResult<double> scale_factor() const = 0;
  virtual WindowResult<bool> is_fullscreen() const = 0;
  virtual WindowResult<bool> is_maximized() const = 0;
  virtual WindowResult<bool> is_minimized() const = 0;
  virtual WindowResult<bool> is_visible() const = 0;
  virtual WindowResult<bool> is_focused() const = 0;
  virtual WindowResult<std::string> title() const = 0;
  // The monitor the window is on; nullopt when it is on none.
  virtual WindowResult<std::optional<Monitor>> current_monitor() const = 0;

  virtual WindowResult<void> set_inner_size(PhysicalSize size) = 0;
  virtual WindowResult<void> set_inner_size_logical(double width, double height) = 0;
  virtual WindowResult<void> set_outer_position(PhysicalPosition position) = 0;
  virtual WindowResult<void> set_outer_position_logical(double x, double y) = 0;
  virtual WindowResult<void> set_title(std::string_view title) = 0;
  virtual WindowResult<void> maximize() = 0;
  virtual WindowResult<void> unmaximize() = 0;
  virtual WindowResult<void> set_fullscreen(bool fullscreen) = 0;
  virtual WindowResult<void> focus() = 0;
  // Asks the window to close: a page that listens for the close request
  // decides; otherwise the window is destroyed.
  virtual void close() = 0;
  // Destroys the window at once.
  virtual void destroy() = 0;
};

struct WindowConfig {
  std::string label;
  // A path of the program's own files, such as "index.html".
  std::string url = "index.html";
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> x;  // logical pixels; centred when absent and `center`
  std::optional<double> y;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  // Scripts run in the page before its own scripts, for this window only
  // (for instance the description a session window is opened with).
  std::vector<std::string> start_scripts;
  // Called once on the main thread when the window's first page has loaded
  // (or failed to): work the first screen does not need waits for it.
  std::function<void()> on_first_load;
  // Called on the main thread when the user asks the window to close, before
  // the page or the window system decides.
  std::function<void()> on_close_requested;
};

// What the program's own code uses of the windows and the pages. Windows and
// monitors: main thread only. Events: any thread.
class Platform {
 public:
  virtual ~Platform() = default;

  // Open windows, in the order they were created.
  virtual std::vector<Window*> windows() = 0;
  virtual Window* window(std::string_view label) = 0;
  // Fails when the label is taken or the window cannot be made.
  virtual WindowResult<Window*> create_window(const WindowConfig& config) = 0;
  virtual WindowResult<std::vector<Monitor>> monitors() = 0;

  // The window system's name ("x11", "wayland") when known.
  virtual std::optional<std::string> display_server() const = 0;

  // Delivers event `name` with the JSON payload to every window's page, or
  // to one window's page. Events sent from one thread arrive in order.
  virtual void emit(std::string_view name, std::string json) = 0;
  virtual void emit_to(std::string_view label, std::string_view name, std::string json) = 0;

  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
};

}  // namespace qor::desktop
