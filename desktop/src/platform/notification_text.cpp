#include "platform/notification_text.hpp"

#include <glib.h>

#include <algorithm>

namespace qor::desktop {

std::string notification_body_for(std::string_view body, const std::vector<std::string>& server_capabilities) {
  if (std::find(server_capabilities.begin(), server_capabilities.end(), "body-markup") == server_capabilities.end()) {
    return std::string(body);
  }
  gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace qor::desktop
