#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/reply.hpp"

namespace qor::desktop {

class Call;

struct PlatformCapabilities {
  bool multi_window = false;
  bool updater = false;
  bool resize_snapping = false;
  bool local_files = true;
  bool native_dialogs = true;
};

// The PlatformInfo record: what the page runs on and what this build can do.
std::string platform_info_json(std::string_view window_label, const std::optional<std::string>& display_server,
                               const PlatformCapabilities& capabilities);

// The platform_info command: answers for the calling window.
Reply platform_info(Call& call);

}  // namespace qor::desktop
