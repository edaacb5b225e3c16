#include "qor/settings/app_settings.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

void reset_fixed_update_keys(AppSettings& settings) {
  if (settings.update_base_url != kBuiltinUpdateBaseUrl) settings.update_base_url = std::string(kBuiltinUpdateBaseUrl);
  settings.update_channel = UpdateChannel::Stable;
  settings.send_install_id = true;
}

}  // namespace qor

template struct qor::json::Codec<qor::AppSettings>;
