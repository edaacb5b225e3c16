#pragma once

// Reading, checking and storing the session-log settings, and the folders
// they put logs in. Store calls block: run them on the blocking pool.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/json/record.hpp"
#include "qor/session/session_log_settings.hpp"

namespace qor {

class Store;

// The reply that shows the settings with the folder in effect and the
// default folder, both as display text.
struct SessionLogSettingsView {
  SessionLogSettings settings;
  std::string folder;
  std::string default_folder;

  static constexpr auto json_fields() {
    using V = SessionLogSettingsView;
    return json::record("SessionLogSettingsView", json::field("settings", &V::settings),
                        json::field("folder", &V::folder), json::field("defaultFolder", &V::default_folder));
  }
};

// "session-logs" in the data folder.
std::filesystem::path default_session_log_folder(const std::filesystem::path& data_dir);
// The trimmed folder with "~" expanded when it is set and not blank, else
// the default folder.
std::filesystem::path effective_session_log_folder(const std::filesystem::path& data_dir,
                                                   const SessionLogSettings& settings);
SessionLogSettingsView session_logs_dir(const std::filesystem::path& data_dir, const SessionLogSettings& settings);

// The stored settings; the defaults when no row is stored or its text does
// not read.
tl::expected<SessionLogSettings, CoreError> load_session_log_settings(Store& store);
tl::expected<void, CoreError> save_session_log_settings(Store& store, const SessionLogSettings& settings);

// The checks of new settings, in order, stopping at the first refusal: the
// size cap, the retention, then the folder (trimmed, blank becomes none, it
// must be a full path once "~" is expanded, and it is created). Returns the
// settings as they are to be stored.
tl::expected<SessionLogSettings, CoreError> check_session_log_settings(SessionLogSettings settings);

}  // namespace qor
