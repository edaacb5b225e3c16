#pragma once

// The few update preferences the shell needs while the vault is locked, in
// "update.json" of the data folder: whether to check at start-up, and the
// install id sent with every check. While the vault is open, the file
// follows the settings: every settings reply brings `checkOnStart` in line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qor/json/record.hpp"

namespace qor::desktop {

enum class UpdateChannel { Stable, Beta };
constexpr auto json_enum_names(UpdateChannel) { return std::array<std::string_view, 2>{"stable", "beta"}; }

struct UpdatePrefs {
  bool check_on_start = true;
  bool send_install_id = true;
  UpdateChannel channel = UpdateChannel::Stable;
  std::string base_url;
  std::optional<std::string> install_id;
  friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
  static constexpr auto json_fields() {
    using P = UpdatePrefs;
    return json::record("UpdatePrefs", json::field("checkOnStart", &P::check_on_start, json::defaulted),
                        json::field("sendInstallId", &P::send_install_id, json::defaulted),
                        json::field("channel", &P::channel, json::defaulted),
                        json::field("baseUrl", &P::base_url, json::defaulted),
                        json::field("installId", &P::install_id, json::defaulted, json::omit_if_absent));
  }
};

UpdatePrefs update_prefs_default();
bool is_valid_install_id(std::string_view text);
// The file's record (the default when unreadable) with the fixed values put
// back. Never writes.
UpdatePrefs update_prefs_load(const std::filesystem::path& data_dir);
// The record the settings give, written (0600, replaced whole) when the file
// holds something else.
UpdatePrefs update_prefs_sync(const std::filesystem::path& data_dir, bool check_on_start);
// The file's record, with a new install id saved when it has none.
UpdatePrefs update_prefs_load_or_init(const std::filesystem::path& data_dir);
// After a settings reply: `checkOnStart` follows `updateCheckOnStart`.
void update_prefs_follow_settings(const std::filesystem::path& data_dir, std::string_view settings_reply_json);

}  // namespace qor::desktop
