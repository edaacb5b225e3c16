#include "shell/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/command.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/writer.hpp"


namespace qor::desktop {
namespace {

constexpr double kMaxDelta = 20000;

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<std::int32_t>(
      std::clamp<double>(rounded, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t ceil_to_u32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp<double>(std::ceil(value), 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }



// One axis of a grid fit: the new inner size and what limited it.
struct AxisFit {
  std::uint32_t size;
  std::optional<std::string_view> limited;
};

AxisFit fit_axis(std::uint32_t inner, std::int64_t delta, std::uint32_t maximum, std::uint32_t minimum) {
  const std::int64_t want = static_cast<std::int64_t>(inner) + delta;
  if (want > static_cast<std::int64_t>(maximum)) return {maximum, "workArea"};
  const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(want, 1), maximum));
  if (wanted < minimum) return {std::min(minimum, maximum), "minimum"};
  return {wanted, std::nullopt};
}

// The new left (or top) edge that keeps an outer extent of `outer` inside the
// area, moving it as little as possible.
std::int32_t keep_inside(std::int32_t at, std::int64_t area_start, std::uint32_t area_size, std::uint32_t outer) {
  const std::int64_t last = area_start + static_cast<std::int64_t>(area_size) - static_cast<std::int64_t>(outer);
  if (last < area_start) return static_cast<std::int32_t>(area_start);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, area_start, last));
}

}  // namespace

WindowBounds logical_bounds(PhysicalPosition position, PhysicalSize inner, double scale, bool maximized,
                            bool positions_known) {
  WindowBounds b;
  b.x = positions_known ? round_to_i32(position.x / scale) : kUnknownPosition;
  b.y = positions_known ? round_to_i32(position.y / scale) : kUnknownPosition;
  b.width = static_cast<std::uint32_t>(std::max<std::int64_t>(std::llround(inner.width / scale), 1));
  b.height = static_cast<std::uint32_t>(std::max<std::int64_t>(std::llround(inner.height / scale), 1));
  b.maximized = maximized;
  return b;
}

bool position_visible(std::int32_t x, std::int32_t y, const std::vector<Monitor>& monitors) {
  const double px = static_cast<double>(x) + 60;
  const double py = static_cast<double>(y) + 10;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    const double s = m.scale_factor > 0 ? m.scale_factor : 1;
    const double left = m.position.x / s, top = m.position.y / s;
    return px >= left && px < left + m.size.width / s && py >= top && py < top + m.size.height / s;
  });
}

GridFit fit_to_grid(const GridFitRequest& r) {
  const std::uint32_t min_w = ceil_to_u32(r.min_width * r.scale);
  const std::uint32_t min_h = ceil_to_u32(r.min_height * r.scale);
  // Off every monitor nothing limits the size.
  std::int64_t area_left = -536870912, area_top = -536870912;
  std::uint32_t area_w = 1073741823, area_h = 1073741823;
  if (r.monitor) {
    area_left = r.monitor->work_position.x;
    area_top = r.monitor->work_position.y;
    area_w = r.monitor->work_size.width;
    area_h = r.monitor->work_size.height;
  }
  const auto delta_w = static_cast<std::int64_t>(std::ceil(r.delta_width * r.scale));
  const auto delta_h = static_cast<std::int64_t>(std::ceil(r.delta_height * r.scale));
  const std::uint32_t frame_w = saturating_sub(r.outer.width, r.inner.width);
  const std::uint32_t frame_h = saturating_sub(r.outer.height, r.inner.height);
  const std::uint32_t max_w = std::max<std::uint32_t>(saturating_sub(area_w, frame_w), 1);
  const std::uint32_t max_h = std::max<std::uint32_t>(saturating_sub(area_h, frame_h), 1);

  const AxisFit width = fit_axis(r.inner.width, delta_w, max_w, min_w);
  AxisFit height = fit_axis(r.inner.height, delta_h, max_h, min_h);
  GridFit fit;
  fit.width = width.size;
  fit.height = height.size;
  if (height.limited == std::string_view("workArea")) {
    fit.limited = height.limited;
  } else if (height.limited) {
    // Too small in height but too wide as well: the work area is what the
    // user has to change.
    fit.limited = width.limited == std::string_view("workArea") ? width.limited : height.limited;
  } else {
    fit.limited = width.limited;
  }
  fit.position.x = keep_inside(r.position.x, area_left, area_w, frame_w + fit.width);
  fit.position.y = keep_inside(r.position.y, area_top, area_h, frame_h + fit.height);
  fit.moved = r.positions_known && fit.position != r.position;
  return fit;
}

Reply window_list(Call& call) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (Window* window : call.platform().windows()) {
    auto position = window->outer_position();
    auto size = window->outer_size();
    if (!position || !size) continue;
    if (window->is_minimized().value_or(false)) continue;
    if (!window->is_visible().value_or(true)) continue;
    w.begin_object();
    w.key("label");
    w.string(window->label());
    w.key("x");
    w.integer(position->x);
    w.key("y");
    w.integer(position->y);
    w.key("width");
    w.unsigned_integer(size->width);
    w.key("height");
    w.unsigned_integer(size->height);
    w.key("scaleFactor");
    w.number(window->scale_factor().value_or(1.0));
    w.key("focused");
    w.boolean(window->is_focused().value_or(false));
    w.key("title");
    w.string(window->title().value_or(""));
    w.end_object();
  }
  w.end_array();
  return Reply::value_json(std::move(out));
}

Reply window_focus(Call& call) {
  auto label = call.args().required<std::string>("label");
  if (!label) return Reply::failure(label.error());
  Window* window = call.platform().window(*label);
  if (!window) return Reply::failure("no window " + *label);
  if (auto focused = window->focus(); !focused) return Reply::failure(focused.error());
  return Reply::null();
}

bool window_positions_supported(Platform& platform) { return platform.display_server() != "wayland"; }

std::vector<WindowBoundsReport> measure_window_bounds(Platform& platform) {
  const bool known = window_positions_supported(platform);
  std::vector<WindowBoundsReport> out;
  for (Window* window : platform.windows()) {
    if (window->is_minimized().value_or(false)) continue;
    auto scale = window->scale_factor();
    auto position = window->outer_position();
    auto inner = window->inner_size();
    if (!scale || !position || !inner) continue;
    out.push_back({window->label(),
                   logical_bounds(*position, *inner, *scale, window->is_maximized().value_or(false), known)});
  }
  return out;
}

Reply window_bounds_all(Call& call) {
  return Reply::value_json(json::to_json(measure_window_bounds(call.platform())));
}

Reply window_set_bounds(Call& call) {
  Window* window = call.platform().window(call.window_label());
  auto bounds = call.args().required<WindowBounds>("bounds");
  if (!bounds) return Reply::failure(bounds.error());
  if (!window) return Reply::failure("no window " + std::string(call.window_label()));
  const double width = std::clamp<std::uint32_t>(bounds->width, 480, 10000);
  const double height = std::clamp<std::uint32_t>(bounds->height, 300, 10000);
  if (bounds->maximized) {
    if (auto done = window->maximize(); !done) return Reply::failure(done.error());
    return Reply::null();
  }
  (void)window->unmaximize();
  if (auto done = window->set_inner_size_logical(width, height); !done) return Reply::failure(done.error());
  if (!window_positions_supported(call.platform())) return Reply::null();
  // A position on a monitor that is gone would leave the window out of reach.
  auto monitors = call.platform().monitors();
  if (monitors && !position_visible(bounds->x, bounds->y, *monitors)) return Reply::null();
  if (auto done = window->set_outer_position_logical(bounds->x, bounds->y); !done) return Reply::failure(done.error());
  return Reply::null();
}

Reply window_resize_to_grid(Call& call, std::atomic<bool>& snapping_enabled) {
  Window* window = call.platform().window(call.window_label());
  auto delta_width = call.args().required<double>("deltaWidth");
  if (!delta_width) return Reply::failure(delta_width.error());
  auto delta_height = call.args().required<double>("deltaHeight");
  if (!delta_height) return Reply::failure(delta_height.error());
  if (!std::isfinite(*delta_width) || !std::isfinite(*delta_height) || std::abs(*delta_width) > kMaxDelta ||
      std::abs(*delta_height) > kMaxDelta) {
    return Reply::failure("invalid size");
  }
  if (!window) return Reply::failure("no window " + std::string(call.window_label()));
  static constexpr std::string_view kRestored = R"({"restored":true,"limited":null,"moved":false})";

  // A full-screen or maximised window only comes back to its normal state;
  // the page measures again and asks anew.
  auto fullscreen = window->is_fullscreen();
  if (!fullscreen) return Reply::failure(fullscreen.error());
  if (*fullscreen) {
    if (auto done = window->set_fullscreen(false); !done) return Reply::failure(done.error());
    return Reply::value_json(std::string(kRestored));
  }
  auto maximized = window->is_maximized();
  if (!maximized) return Reply::failure(maximized.error());
  if (*maximized) {
    if (auto done = window->unmaximize(); !done) return Reply::failure(done.error());
    return Reply::value_json(std::string(kRestored));
  }

  GridFitRequest request;
  auto scale = window->scale_factor();
  if (!scale) return Reply::failure(scale.error());
  auto inner = window->inner_size();
  if (!inner) return Reply::failure(inner.error());
  auto outer = window->outer_size();
  if (!outer) return Reply::failure(outer.error());
  auto position = window->outer_position();
  if (!position) return Reply::failure(position.error());
  request.scale = *scale;
  request.inner = *inner;
  request.outer = *outer;
  request.position = *position;
  const bool main = window->label() == "main";
  request.min_width = main ? 640 : 480;
  request.min_height = main ? 400 : 300;
  request.monitor = window->current_monitor().value_or(std::nullopt);
  request.delta_width = *delta_width;
  request.delta_height = *delta_height;
  request.positions_known = window_positions_supported(call.platform());
  const GridFit fit = fit_to_grid(request);

  // The size set here is the page's grid, not a user's drag to snap.
  const bool snapping = snapping_enabled.exchange(false);
  auto sized = window->set_inner_size({fit.width, fit.height});
  snapping_enabled.store(snapping);
  if (!sized) return Reply::failure(sized.error());
  if (fit.moved) {
    if (auto done = window->set_outer_position(fit.position); !done) return Reply::failure(done.error());
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("restored");
  w.boolean(false);
  w.key("limited");
  if (fit.limited) {
    w.string(*fit.limited);
  } else {
    w.null();
  }
  w.key("moved");
  w.boolean(fit.moved);
  w.end_object();
  return Reply::value_json(std::move(out));
}

}  // namespace qor::desktop
