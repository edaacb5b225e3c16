#include "qor/session/session_log_store.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/store/store.hpp"

namespace qor {

std::filesystem::path default_session_log_folder(const std::filesystem::path& data_dir) {
  return data_dir / "session-logs";
}

std::filesystem::path effective_session_log_folder(const std::filesystem::path& data_dir,
                                                   const SessionLogSettings& settings) {
  if (settings.folder) {
    const std::string_view trimmed = trim_white_space(*settings.folder);
    if (!trimmed.empty()) return expand_home(trimmed);
  }
  return default_session_log_folder(data_dir);
}

SessionLogSettingsView session_logs_dir(const std::filesystem::path& data_dir, const SessionLogSettings& settings) {
  return SessionLogSettingsView{settings, effective_session_log_folder(data_dir, settings).string(),
                                default_session_log_folder(data_dir).string()};
}

tl::expected<SessionLogSettings, CoreError> load_session_log_settings(Store& store) {
  return store.get_setting_or<SessionLogSettings>(settings_key::kSessionLogSettings, SessionLogSettings{});
}

tl::expected<void, CoreError> save_session_log_settings(Store& store, const SessionLogSettings& settings) {
  return store.put_setting(settings_key::kSessionLogSettings, settings);
}

tl::expected<SessionLogSettings, CoreError> check_session_log_settings(SessionLogSettings settings) {
  if (settings.max_file_mb < 1 || settings.max_file_mb > 1024) {
    return tl::unexpected(CoreError::invalid_input("the file size cap must be between 1 and 1024 MB"));
  }
  if (settings.retention_days > 3650) {
    return tl::unexpected(CoreError::invalid_input("keep logs for at most 3650 days (or 0 to keep them)"));
  }
  if (settings.folder) {
    const std::string trimmed(trim_white_space(*settings.folder));
    if (trimmed.empty()) {
      settings.folder.reset();
      return settings;
    }
    settings.folder = trimmed;
    const std::filesystem::path expanded = expand_home(trimmed);
    if (!expanded.is_absolute()) {
      return tl::unexpected(CoreError::invalid_input("choose a full folder path for session logs"));
    }
    std::error_code error;
    std::filesystem::create_directories(expanded, error);
    if (error) {
      return tl::unexpected(CoreError::invalid_input(
          fmt::format("the folder {} cannot be used: {}", expanded.string(), error.message())));
    }
  }
  return settings;
}

}  // namespace qor
