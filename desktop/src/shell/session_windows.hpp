#pragma once

// Session windows: further windows of the interface, opened from a saved
// window layout or for one tab dragged out of a window, and tabs handed from
// one window to another. What a new window shows reaches its page through a
// start script that sets `window.__QOR_WINDOW__` before the interface's own
// scripts run; every text in it is a JSON or JavaScript string literal, never
// raw text, since tab titles may come from remote output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/reply.hpp"
#include "qor/json/value.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor::desktop {

class Call;
class Platform;

// The interface's description of one tab: its title and every other key,
// kept as given.
struct TabTransfer {
  std::string title;
  json::Value::Object rest;  // without "title"
};

tl::expected<TabTransfer, std::string> read_tab_transfer(const json::Value& value);
// "title" first, then the other keys in byte order, and so in every object
// inside them; compact.
std::string write_window_open_payload(const TabTransfer& tab);

inline constexpr std::size_t kMaxLayoutTabs = 200;
inline constexpr std::size_t kMaxLayoutBytes = 1048576;
inline constexpr std::size_t kMaxSessionTabBytes = 65536;
inline constexpr std::size_t kMaxSessionTitleBytes = 300;

// The start scripts of the two kinds of window.
std::string layout_window_script(std::string_view title, std::string_view tabs_json, std::optional<std::uint32_t> active);
std::string session_window_script(std::string_view session_id, std::string_view title, std::string_view tab_json);

// Where a layout window opens, from its saved bounds.
struct LayoutPlacement {
  double width = 960;
  double height = 600;
  std::optional<double> x;
  std::optional<double> y;
  bool maximized = false;
};
// `visible` is whether the saved position shows on a monitor.
LayoutPlacement layout_placement(const std::optional<WindowBounds>& bounds, bool positions_supported, bool visible);

Reply window_open_layout(Call& call);
Reply window_open_session(Call& call);
Reply window_transfer_tab(Call& call);

}  // namespace qor::desktop
