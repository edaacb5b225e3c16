#include "platform/app_acl.hpp"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace qor::desktop {
namespace {

constexpr std::array<std::string_view, 27> kApplicationCommands = {
    "api",
    "app_restart",
    "graphics_get",
    "graphics_set",
    "open_edit_file",
    "open_external",
    "os_integration",
    "platform_info",
    "session_attach",
    "session_detach",
    "session_input",
    "stage_upload_begin",
    "stage_upload_chunk",
    "stage_upload_finish",
    "update_check",
    "update_install",
    "update_install_on_quit",
    "update_startup",
    "window_bounds_all",
    "window_focus",
    "window_list",
    "window_open_layout",
    "window_open_session",
    "window_resize_to_grid",
    "window_set_bounds",
    "window_set_snapping",
    "window_transfer_tab",
};

struct Component {
  std::string_view name;  // permission prefix "core:event:" and command key "plugin:event|"
  std::string_view key;
  std::vector<std::string_view> commands;
};

// The platform's own modules, with the commands the interface is granted.
const std::vector<Component>& platform_components() {
  static const std::vector<Component> components = {
      {"clipboard-manager", "clipboard-manager", {"read_text", "write_text"}},
      {"dialog", "dialog", {"open", "save"}},
      {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:webview", "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window", "window", {"close", "destroy", "set_title"}},
  };
  return components;
}

}  // namespace

std::span<const std::string_view> application_commands() { return kApplicationCommands; }

std::vector<Permission> application_permissions() {
  std::vector<Permission> catalogue = command_permissions("", "", kApplicationCommands);
  for (const auto& component : platform_components()) {
    auto permissions = command_permissions(std::string(component.name) + ":",
                                           "plugin:" + std::string(component.key) + "|", component.commands);
    catalogue.insert(catalogue.end(), permissions.begin(), permissions.end());
  }
  return catalogue;
}

Capability application_capability() {
  Capability capability{"default", {"main", "session-*"}, {}};
  for (auto command : kApplicationCommands) capability.permissions.push_back(allow_permission_id(command));
  for (const auto& component : platform_components()) {
    for (auto command : component.commands) {
      capability.permissions.push_back(std::string(component.name) + ":" + allow_permission_id(command));
    }
  }
  return capability;
}

const Acl& application_acl() {
  static const Acl acl = [] {
    const auto catalogue = application_permissions();
    const std::array<Capability, 1> capabilities{application_capability()};
    auto resolved = Acl::resolve(catalogue, capabilities);
    if (!resolved) {
      // The table is fixed at build time: a broken one is a programming error.
      std::fprintf(stderr, "permission table: %s\n", resolved.error().c_str());
      std::abort();
    }
    return std::move(*resolved);
  }();
  return acl;
}

}  // namespace qor::desktop
