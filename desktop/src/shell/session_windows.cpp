#include "shell/session_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/command.hpp"
#include "platform/page_script.hpp"
#include "platform/platform.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/writer.hpp"
#include "shell/window_commands.hpp"

namespace qor::desktop {
namespace {

// Labels are never given twice in one run, also after their window closed.
std::atomic<std::uint32_t> layout_window_counter{1};
std::atomic<std::uint32_t> session_window_counter{1};

std::string describe_kind(const json::Value& value) { return json::detail::describe(value); }

constexpr std::string_view kTitleSuffix = " \u2014 Qorvane";

// Every object's keys in byte order, at every depth.
void write_sorted(json::Writer& out, const json::Value& value) {
  if (value.is_object()) {
    std::vector<const json::Value::Member*> members;
    for (const auto& member : value.as_object()) members.push_back(&member);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
    out.begin_object();
    for (const auto* member : members) {
      out.key(member->key);
      write_sorted(out, member->value);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const auto& element : value.as_array()) write_sorted(out, element);
    out.end_array();
  } else {
    json::write_value(out, value);
  }
}

WindowConfig session_window_config(std::string label, std::string_view title) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  config.title = std::string(title) + std::string(kTitleSuffix);
  config.width = 960;
  config.height = 600;
  config.min_width = 480;
  config.min_height = 300;
  config.center = true;
  return config;
}

Reply created(Platform& platform, const WindowConfig& config) {
  if (auto window = platform.create_window(config); !window) return Reply::failure(window.error());
  return Reply::value_json(json::to_json(config.label));
}

}  // namespace

tl::expected<TabTransfer, std::string> read_tab_transfer(const json::Value& value) {
  if (!value.is_object()) return tl::unexpected("invalid type: " + describe_kind(value) + ", expected struct TabTransfer");
  TabTransfer tab;
  bool titled = false;
  for (const auto& member : value.as_object()) {
    if (member.key == "title") {
      if (!member.value.is_string()) {
        return tl::unexpected("invalid type: " + describe_kind(member.value) + ", expected a string");
      }
      tab.title = std::string(member.value.as_string());
      titled = true;
      continue;
    }
    auto same = std::find_if(tab.rest.begin(), tab.rest.end(), [&](const auto& m) { return m.key == member.key; });
    if (same != tab.rest.end()) {
      same->value = member.value;  // the value given last counts
    } else {
      tab.rest.push_back(member);
    }
  }
  if (!titled) return tl::unexpected(std::string("missing field `title`"));
  return tab;
}

std::string write_window_open_payload(const TabTransfer& tab) {
  json::Value::Object rest = tab.rest;
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("title");
  w.string(tab.title);
  std::vector<const json::Value::Member*> members;
  for (const auto& member : rest) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const auto* member : members) {
    w.key(member->key);
    write_sorted(w, member->value);
  }
  w.end_object();
  return out;
}

std::string layout_window_script(std::string_view title, std::string_view tabs_json,
                                 std::optional<std::uint32_t> active) {
  return "window.__QOR_WINDOW__ = { session: " + js_string_literal("") + ", title: " + js_string_literal(title) +
         ", detached: true, tabs: " + std::string(tabs_json) +
         ", active: " + (active ? std::to_string(*active) : std::string("null")) + " };";
}

std::string session_window_script(std::string_view session_id, std::string_view title, std::string_view tab_json) {
  return "window.__QOR_WINDOW__ = { session: " + js_string_literal(session_id) + ", title: " +
         js_string_literal(title) + ", detached: true, tab: " + std::string(tab_json) + " };";
}

LayoutPlacement layout_placement(const std::optional<WindowBounds>& bounds, bool positions_supported, bool visible) {
  LayoutPlacement placement;
  if (!bounds) return placement;
  placement.width = std::clamp<std::uint32_t>(bounds->width, 480, 10000);
  placement.height = std::clamp<std::uint32_t>(bounds->height, 300, 10000);
  if (!positions_supported) {
    placement.maximized = bounds->maximized;
  } else if (visible) {
    placement.x = bounds->x;
    placement.y = bounds->y;
    placement.maximized = bounds->maximized;
  }
  return placement;
}

Reply window_open_layout(Call& call) {
  auto tabs_value = call.args().required<json::Value>("tabs");
  if (!tabs_value) return Reply::failure(tabs_value.error());
  if (!tabs_value->is_array()) {
    return Reply::failure(call.args().invalid("tabs", "invalid type: " + describe_kind(*tabs_value) + ", expected a sequence"));
  }
  std::vector<TabTransfer> tabs;
  for (const auto& element : tabs_value->as_array()) {
    auto tab = read_tab_transfer(element);
    if (!tab) return Reply::failure(call.args().invalid("tabs", tab.error()));
    tabs.push_back(std::move(*tab));
  }
  auto active = call.args().optional<std::uint32_t>("active");
  if (!active) return Reply::failure(active.error());
  auto bounds = call.args().optional<WindowBounds>("bounds");
  if (!bounds) return Reply::failure(bounds.error());

  if (tabs.empty() || tabs.size() > kMaxLayoutTabs) return Reply::failure("a window needs 1 to 200 tabs");
  std::string array = "[";
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (i > 0) array += ',';
    array += write_window_open_payload(tabs[i]);
  }
  array += ']';
  if (array.size() > kMaxLayoutBytes) return Reply::failure("window description too large");

  const std::string& title = *active && **active < tabs.size() ? tabs[**active].title : tabs.front().title;
  WindowConfig config =
      session_window_config("session-w" + std::to_string(layout_window_counter.fetch_add(1)), title);
  config.start_scripts.push_back(layout_window_script(title, array, *active));
  config.focus = false;
  Platform& platform = call.platform();
  const bool supported = window_positions_supported(platform);
  bool visible = true;
  if (*bounds && supported) {
    // Monitors that cannot be listed do not hide a position.
    if (auto monitors = platform.monitors()) visible = position_visible((*bounds)->x, (*bounds)->y, *monitors);
  }
  const LayoutPlacement placement = layout_placement(*bounds, supported, visible);
  config.width = placement.width;
  config.height = placement.height;
  config.maximized = placement.maximized;
  if (placement.x && placement.y) {
    config.center = false;
    config.x = placement.x;
    config.y = placement.y;
  }
  return created(platform, config);
}

Reply window_open_session(Call& call) {
  auto tab_value = call.args().required<json::Value>("tab");
  if (!tab_value) return Reply::failure(tab_value.error());
  auto tab = read_tab_transfer(*tab_value);
  if (!tab) return Reply::failure(call.args().invalid("tab", tab.error()));
  auto x = call.args().optional<double>("x");
  if (!x) return Reply::failure(x.error());
  auto y = call.args().optional<double>("y");
  if (!y) return Reply::failure(y.error());
  if (tab->title.size() > kMaxSessionTitleBytes) return Reply::failure("tab description too large");
  const std::string payload = write_window_open_payload(*tab);
  if (payload.size() > kMaxSessionTabBytes) return Reply::failure("tab description too large");

  WindowConfig config =
      session_window_config("session-" + std::to_string(session_window_counter.fetch_add(1)), tab->title);
  std::string session_id;
  for (const auto& member : tab->rest) {
    if (member.key == "sessionId" && member.value.is_string()) session_id = std::string(member.value.as_string());
  }
  config.start_scripts.push_back(session_window_script(session_id, tab->title, payload));
  Platform& platform = call.platform();
  if (*x && *y && window_positions_supported(platform)) {
    // The drop point lies a little inside the new window's title bar.
    config.center = false;
    config.x = std::max(**x - 120, 0.0);
    config.y = std::max(**y - 16, 0.0);
  }
  return created(platform, config);
}

Reply window_transfer_tab(Call& call) {
  auto target = call.args().required<std::string>("target");
  if (!target) return Reply::failure(target.error());
  auto tab_value = call.args().required<json::Value>("tab");
  if (!tab_value) return Reply::failure(tab_value.error());
  auto tab = read_tab_transfer(*tab_value);
  if (!tab) return Reply::failure(call.args().invalid("tab", tab.error()));
  // The same bound as a whole window of tabs: nothing larger crosses.
  const std::string payload = write_window_open_payload(*tab);
  if (payload.size() > kMaxLayoutBytes) return Reply::failure("tab description too large");
  if (!call.platform().window(*target)) return Reply::failure("no window " + *target);
  call.platform().emit_to(*target, "window://receive-tab", payload);
  return Reply::null();
}

}  // namespace qor::desktop
