#include "shell/window_commands.hpp"

#include <gtest/gtest.h>

namespace qor::desktop {
namespace {

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1,
                std::uint32_t panel = 0) {
  return Monitor{"m", {x, y}, {w, h}, scale, {x, y + static_cast<std::int32_t>(panel)}, {w, h - panel}};
}

// A main window at 100,100 with a 10 × 30 frame, on a 1920 × 1080 monitor
// whose top 40 pixels are a panel.
GridFitRequest main_window(double dw, double dh) {
  GridFitRequest r;
  r.inner = {1000, 700};
  r.outer = {1010, 730};
  r.position = {100, 100};
  r.min_width = 640;
  r.min_height = 400;
  r.monitor = monitor(0, 0, 1920, 1080, 1, 40);
  r.delta_width = dw;
  r.delta_height = dh;
  return r;
}

}  // namespace

void PrintTo(const GridFit& fit, std::ostream* out) {
  *out << fit.width << "x" << fit.height << " limited=" << fit.limited.value_or("null") << " at " << fit.position.x
       << "," << fit.position.y << (fit.moved ? " moved" : "");
}

namespace {

TEST(GridFitTest, SizesWithinTheWorkAreaAndTheMinimum) {
  struct Case {
    const char* what;
    GridFitRequest request;
    GridFit expected;
  };
  GridFitRequest session = main_window(-900, -600);
  session.min_width = 480;
  session.min_height = 300;
  GridFitRequest near_edge = main_window(100, 0);
  near_edge.position = {850, 100};
  GridFitRequest hidpi = main_window(10.2, -0.5);
  hidpi.scale = 2;
  hidpi.inner = {2000, 1400};
  hidpi.outer = {2020, 1460};
  hidpi.monitor = monitor(0, 0, 3840, 2160, 2, 80);
  GridFitRequest wayland = near_edge;
  wayland.positions_known = false;
  GridFitRequest nowhere = main_window(5000, 5000);
  nowhere.monitor.reset();
  const Case cases[] = {
      {"met", main_window(24, -16), {1024, 684, std::nullopt, {100, 100}, false}},
      {"main minimum", main_window(-900, -600), {640, 400, "minimum", {100, 100}, false}},
      {"session minimum", session, {480, 300, "minimum", {100, 100}, false}},
      {"too wide", main_window(2000, 0), {1910, 700, "workArea", {0, 100}, true}},
      {"too wide and too low", main_window(2000, -600), {1910, 400, "workArea", {0, 100}, true}},
      {"too high", main_window(0, 2000), {1000, 1010, "workArea", {100, 40}, true}},
      {"grows past the right edge", near_edge, {1100, 700, std::nullopt, {810, 100}, true}},
      {"still fits", main_window(100, 0), {1100, 700, std::nullopt, {100, 100}, false}},
      {"physical deltas round up", hidpi, {2021, 1399, std::nullopt, {100, 100}, false}},
      {"wayland never moves", wayland, {1100, 700, std::nullopt, {810, 100}, false}},
      {"off every monitor", nowhere, {6000, 5700, std::nullopt, {100, 100}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_grid(c.request), c.expected) << c.what;
}

TEST(WindowBoundsTest, LogicalBoundsAndVisiblePositions) {
  EXPECT_EQ(logical_bounds({301, -3}, {1601, 1}, 2, true, true), (WindowBounds{151, -2, 801, 1, true}));
  EXPECT_EQ(logical_bounds({301, 40}, {0, 0}, 1, false, false),
            (WindowBounds{kUnknownPosition, kUnknownPosition, 1, 1, false}));

  const std::vector<Monitor> monitors = {monitor(0, 0, 1920, 1080), monitor(3840, 0, 3840, 2160, 2)};
  EXPECT_TRUE(position_visible(0, 0, monitors));
  EXPECT_TRUE(position_visible(-60, -10, monitors));  // the probe point is the monitor's corner
  // The second monitor covers logical 1920…3840: left edge in, right edge out.
  EXPECT_TRUE(position_visible(1860, 0, monitors));
  EXPECT_FALSE(position_visible(3780, 0, monitors));
  EXPECT_FALSE(position_visible(0, 1070, monitors));
  EXPECT_FALSE(position_visible(0, 0, {}));
}

}  // namespace
}  // namespace qor::desktop
