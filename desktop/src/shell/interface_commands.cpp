#include "shell/interface_commands.hpp"

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "shell/api_command.hpp"
#include "shell/app_state.hpp"
#include "shell/platform_info.hpp"
#include "shell/temp_folder.hpp"
#include "shell/terminal_channels.hpp"
#include "shell/web_url.hpp"
#include "shell/session_windows.hpp"
#include "shell/update_commands.hpp"
#include "shell/window_commands.hpp"
#include "qor/log/log.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kShellLog{"qor::desktop"};


Reply open_external(const ShellServices& services, Call& call) {
  auto url = call.args().required<std::string>("url");
  if (!url) return Reply::failure(url.error());
  auto parsed = parse_web_url(*url);
  if (!parsed) return Reply::failure(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Reply::failure("only http and https links can be opened");
  }
  if (auto opened = services.open_uri(parsed->href); !opened) return Reply::failure(opened.error());
  return Reply::null();
}

Reply open_edit_file(const ShellServices& services, Call& call) {
  auto path = call.args().required<std::string>("path");
  if (!path) return Reply::failure(path.error());
  const auto temp = user_temp_dir();
  if (!temp) return Reply::failure("there is no temporary folder for edited files");
  auto file = resolve_edit_file(*temp / kEditFolder, *path);
  if (!file) return Reply::failure(file.error());
  if (auto opened = services.open_path(*file); !opened) return Reply::failure(opened.error());
  return Reply::null();
}

Reply stage_upload_begin(AppState& state, Call& call) {
  auto name = call.args().required<std::string>("name");
  if (!name) return Reply::failure(name.error());
  auto id = state.uploads.begin(*name);
  if (!id) return Reply::failure(id.error());
  return Reply::text(*id);
}

Reply stage_upload_chunk(AppState& state, Call& call) {
  const auto id = parse_stage_id(call.header("stage-id"));
  if (!id) return Reply::failure("missing stage-id header");
  if (!call.raw()) return Reply::failure("expected raw bytes");
  if (auto appended = state.uploads.append(*id, call.body()); !appended) return Reply::failure(appended.error());
  return Reply::null();
}

Reply stage_upload_finish(AppState& state, Call& call) {
  auto id = call.args().required<Uuid>("id");
  if (!id) return Reply::failure(id.error());
  auto abort = call.args().required<bool>("abort");
  if (!abort) return Reply::failure(abort.error());
  auto path = state.uploads.finish(*id, *abort);
  if (!path) return Reply::failure(path.error());
  return Reply::text(*path);
}

Reply graphics_set(AppState& state, Call& call) {
  auto mode = call.args().required<GraphicsMode>("mode");
  if (!mode) return Reply::failure(mode.error());
  auto info = save_graphics_mode(state.data_dir, state.graphics, *mode);
  if (!info) return Reply::failure(info.error());
  return Reply::value_json(std::move(*info));
}

Reply window_set_snapping(AppState& state, Call& call) {
  auto enabled = call.args().required<bool>("enabled");
  if (!enabled) return Reply::failure(enabled.error());
  state.snapping_enabled.store(*enabled);
  return Reply::null();
}

}  // namespace

void remember_layout_at_quit(Platform& platform, AppState& state) {
  auto saved = state.core.save_layout_at_quit(measure_window_bounds(platform));
  if (!saved) {
    kShellLog.error("could not remember the window layout: " + saved.error().message());
  } else if (*saved) {
    kShellLog.info("remembered the window layout as " + (*saved)->name);
  }
}


void add_interface_commands(CommandTable& table, const std::shared_ptr<AppState>& state, ShellServices services) {
  auto shared = std::make_shared<ShellServices>(std::move(services));
  table.add_task("api", [state](Call& call, Responder respond) { api_command(state, call, std::move(respond)); });
  table.add("app_restart", [shared, state](Call& call) {
    // The layout is remembered before the windows go, as at quit.
    remember_layout_at_quit(call.platform(), *state);
    shared->restart();
    return Reply::null();
  });
  table.add("graphics_get",
            [state](Call&) { return Reply::value_json(graphics_info_json(state->data_dir, state->graphics)); });
  table.add("graphics_set", [state](Call& call) { return graphics_set(*state, call); });
  table.add("open_edit_file", [shared](Call& call) { return open_edit_file(*shared, call); });
  table.add("open_external", [shared](Call& call) { return open_external(*shared, call); });
  table.add("platform_info", platform_info);
  table.add("os_integration",
            [shared](Call&) { return Reply::value_json(os_integration_json(shared->os_integration())); });
  table.add("stage_upload_begin", [state](Call& call) { return stage_upload_begin(*state, call); });
  table.add("stage_upload_chunk", [state](Call& call) { return stage_upload_chunk(*state, call); });
  table.add("stage_upload_finish", [state](Call& call) { return stage_upload_finish(*state, call); });
  table.add("window_bounds_all", window_bounds_all);
  table.add("window_focus", window_focus);
  table.add("window_list", window_list);
  table.add("window_resize_to_grid",
            [state](Call& call) { return window_resize_to_grid(call, state->snapping_enabled); });
  table.add("window_open_layout", window_open_layout);
  table.add("window_open_session", window_open_session);
  table.add("window_set_bounds", window_set_bounds);
  table.add("window_set_snapping", [state](Call& call) { return window_set_snapping(*state, call); });
  table.add("window_transfer_tab", window_transfer_tab);
  add_terminal_commands(table, state);
  add_update_commands(table, state);
}

}  // namespace qor::desktop
