#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/reply.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor::desktop {

class Call;

// A window's place as saved with a layout: the outer top-left corner and the
// inner size, in logical pixels; the engine's record, which workspaces store.
using WindowBounds = qor::WindowBounds;

// Where a window must not be placed on Wayland, which hides positions.
inline constexpr std::int32_t kUnknownPosition = -1000000;

// Positions mean nothing on Wayland, which hides them from programs.
bool window_positions_supported(Platform& platform);
// The bounds of every window that is not minimised, by label.
std::vector<WindowBoundsReport> measure_window_bounds(Platform& platform);

// window_list: every open window that is neither minimised nor hidden.
Reply window_list(Call& call);
// window_focus: gives the keyboard focus to the window with `label`.
Reply window_focus(Call& call);
// window_bounds_all: the bounds of every window that is not minimised.
Reply window_bounds_all(Call& call);
// window_set_bounds: restores the calling window's saved bounds.
Reply window_set_bounds(Call& call);
// window_resize_to_grid: grows or shrinks the calling window by a number of
// logical pixels, within its monitor's work area and its minimum size. User
// resizing is not snapped while the size is set.
Reply window_resize_to_grid(Call& call, std::atomic<bool>& snapping_enabled);

// The logical bounds of a window from its physical position and inner size.
WindowBounds logical_bounds(PhysicalPosition position, PhysicalSize inner, double scale, bool maximized,
                            bool positions_known);

// Whether a window placed at logical (x, y) shows on one of the monitors: the
// point a little inside its title bar lies in a monitor's area.
bool position_visible(std::int32_t x, std::int32_t y, const std::vector<Monitor>& monitors);

// The size and place a grid resize arrives at, all in physical pixels.
struct GridFitRequest {
  double scale = 1;
  PhysicalSize inner;
  PhysicalSize outer;
  PhysicalPosition position;
  // The window's minimum inner size in logical pixels.
  double min_width = 0;
  double min_height = 0;
  // The work area of the window's monitor, when it is on one.
  std::optional<Monitor> monitor;
  double delta_width = 0;  // logical pixels
  double delta_height = 0;
  bool positions_known = true;
};
struct GridFit {
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  // "workArea" or "minimum" when the request could not be met.
  std::optional<std::string_view> limited;
  PhysicalPosition position;
  bool moved = false;
  friend bool operator==(const GridFit&, const GridFit&) = default;
};
GridFit fit_to_grid(const GridFitRequest& request);

}  // namespace qor::desktop

