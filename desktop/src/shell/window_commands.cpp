#include "shell/window_commands.hpp"

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "qor/json/writer.hpp"

namespace qor::desktop {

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

}  // namespace qor::desktop
