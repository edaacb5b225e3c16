#include "shell/platform_info.hpp"

#include "updater/updater.hpp"

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "qor/base/version.hpp"
#include "qor/json/writer.hpp"

namespace qor::desktop {

std::string platform_info_json(std::string_view window_label, const std::optional<std::string>& display_server,
                               const PlatformCapabilities& capabilities) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("os");
  w.string("linux");
  w.key("version");
  w.string(version());
  w.key("windowLabel");
  w.string(window_label);
  w.key("isMainWindow");
  w.boolean(window_label == "main");
  if (display_server) {
    w.key("displayServer");
    w.string(*display_server);
  }
  w.key("capabilities");
  w.begin_object();
  w.key("multiWindow");
  w.boolean(capabilities.multi_window);
  w.key("updater");
  w.boolean(capabilities.updater);
  w.key("resizeSnapping");
  w.boolean(capabilities.resize_snapping);
  w.key("localFiles");
  w.boolean(capabilities.local_files);
  w.key("nativeDialogs");
  w.boolean(capabilities.native_dialogs);
  w.key("windowPositions");
  w.boolean(display_server != "wayland");
  w.end_object();
  w.end_object();
  return out;
}

Reply platform_info(Call& call) {
  // Self-update needs the build's public key.
  PlatformCapabilities capabilities;
  capabilities.multi_window = true;
  capabilities.updater = !update_build().public_key.empty();
  return Reply::value_json(platform_info_json(call.window_label(), call.platform().display_server(), capabilities));
}

}  // namespace qor::desktop
