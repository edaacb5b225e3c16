#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The update service every build talks to. Loading or saving the settings
// always puts this back, so a stored record cannot point updates elsewhere.
inline constexpr std::string_view kBuiltinUpdateBaseUrl = "https://updates.qorvane.app";

enum class UpdateChannel : std::uint8_t { Stable, Beta };
constexpr auto json_enum_names(UpdateChannel) { return std::array<std::string_view, 2>{"stable", "beta"}; }

enum class TerminalRenderer : std::uint8_t { Auto, Webgl, Dom };
constexpr auto json_enum_names(TerminalRenderer) {
  return std::array<std::string_view, 3>{"auto", "webgl", "dom"};
}

// What a transfer does when its target already exists.
enum class ConflictPolicy : std::uint8_t { Ask, Skip, Overwrite, OverwriteIfNewer, Rename };
constexpr auto json_enum_names(ConflictPolicy) {
  return std::array<std::string_view, 5>{"ask", "skip", "overwrite", "overwriteIfNewer", "rename"};
}

// A host metric the status bar can show.
enum class FooterMetric : std::uint8_t {
  Status,
  Latency,
  Uptime,
  Cpu,
  Load,
  Memory,
  Swap,
  Disk,
  Network,
  FailedServices,
  Updates,
  Reboot,
  Certificates,
};
constexpr auto json_enum_names(FooterMetric) {
  return std::array<std::string_view, 13>{"status", "latency", "uptime",  "cpu",         "load",
                                          "memory", "swap",    "disk",    "network",     "failedServices",
                                          "updates", "reboot", "certificates"};
}

// The user's application preferences: one record, always read and written
// whole, stored as one JSON text under the settings key "app". Nothing
// caches it; every consumer loads it when it needs a value. A default-built
// record holds the defaults; every key is defaulted when reading, so a
// stored record from an older or newer build still reads.
struct AppSettings {
  std::optional<std::uint32_t> auto_lock_minutes = 15;  // none or 0: never
  bool lock_on_os_lock = true;
  bool keep_sessions_on_lock = true;
  bool update_check_enabled = true;
  std::uint32_t update_check_interval_hours = 6;
  UpdateChannel update_channel = UpdateChannel::Stable;
  std::string update_base_url = std::string(kBuiltinUpdateBaseUrl);
  bool osc52_clipboard_write = false;
  bool osc52_blocked_notice = true;
  bool confirm_multiline_paste = true;
  bool copy_on_select = false;
  bool right_click_paste = true;
  bool resize_snapping = true;
  std::uint32_t keepalive_seconds = 15;
  std::uint32_t transfer_parallel = 3;
  ConflictPolicy transfer_conflict = ConflictPolicy::Ask;
  bool transfer_preserve_times = true;
  bool transfer_preserve_permissions = false;
  std::uint32_t metrics_interval_foreground_secs = 10;
  std::uint32_t metrics_interval_background_secs = 60;
  bool metrics_notifications = true;
  bool footer_metrics_visible = true;
  std::vector<FooterMetric> footer_metrics = {FooterMetric::Status, FooterMetric::Cpu, FooterMetric::Memory,
                                              FooterMetric::Disk, FooterMetric::Uptime};
  bool clips_capture_terminal = true;
  bool clips_capture_external = true;
  bool clips_paused = false;
  std::uint32_t clips_recent_limit = 50;
  std::uint32_t clips_max_chars = 16384;
  bool sync_paused = false;
  std::uint32_t activity_retention_days = 90;  // 0 keeps entries for ever
  std::uint32_t key_max_age_days = 365;
  bool sudo_assist = true;
  std::vector<std::string> muted_notices;
  bool ctrl_c_copies = true;
  TerminalRenderer terminal_renderer = TerminalRenderer::Auto;
  bool update_check_on_start = true;
  bool send_install_id = true;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;

  static constexpr auto json_fields() {
    using S = AppSettings;
    constexpr auto d = json::defaulted;
    return json::record(
        "AppSettings", json::field("autoLockMinutes", &S::auto_lock_minutes, d),
        json::field("lockOnOsLock", &S::lock_on_os_lock, d),
        json::field("keepSessionsOnLock", &S::keep_sessions_on_lock, d),
        json::field("updateCheckEnabled", &S::update_check_enabled, d),
        json::field("updateCheckIntervalHours", &S::update_check_interval_hours, d),
        json::field("updateChannel", &S::update_channel, d), json::field("updateBaseUrl", &S::update_base_url, d),
        json::field("osc52ClipboardWrite", &S::osc52_clipboard_write, d),
        json::field("osc52BlockedNotice", &S::osc52_blocked_notice, d),
        json::field("confirmMultilinePaste", &S::confirm_multiline_paste, d),
        json::field("copyOnSelect", &S::copy_on_select, d), json::field("rightClickPaste", &S::right_click_paste, d),
        json::field("resizeSnapping", &S::resize_snapping, d),
        json::field("keepaliveSeconds", &S::keepalive_seconds, d),
        json::field("transferParallel", &S::transfer_parallel, d),
        json::field("transferConflict", &S::transfer_conflict, d),
        json::field("transferPreserveTimes", &S::transfer_preserve_times, d),
        json::field("transferPreservePermissions", &S::transfer_preserve_permissions, d),
        json::field("metricsIntervalForegroundSecs", &S::metrics_interval_foreground_secs, d),
        json::field("metricsIntervalBackgroundSecs", &S::metrics_interval_background_secs, d),
        json::field("metricsNotifications", &S::metrics_notifications, d),
        json::field("footerMetricsVisible", &S::footer_metrics_visible, d),
        json::field("footerMetrics", &S::footer_metrics, d),
        json::field("clipsCaptureTerminal", &S::clips_capture_terminal, d),
        json::field("clipsCaptureExternal", &S::clips_capture_external, d),
        json::field("clipsPaused", &S::clips_paused, d), json::field("clipsRecentLimit", &S::clips_recent_limit, d),
        json::field("clipsMaxChars", &S::clips_max_chars, d), json::field("syncPaused", &S::sync_paused, d),
        json::field("activityRetentionDays", &S::activity_retention_days, d),
        json::field("keyMaxAgeDays", &S::key_max_age_days, d), json::field("sudoAssist", &S::sudo_assist, d),
        json::field("mutedNotices", &S::muted_notices, d), json::field("ctrlCCopies", &S::ctrl_c_copies, d),
        json::field("terminalRenderer", &S::terminal_renderer, d),
        json::field("updateCheckOnStart", &S::update_check_on_start, d),
        json::field("sendInstallId", &S::send_install_id, d));
  }
};

// The three keys that no stored or saved record may change: the update
// server, the channel and the install-id switch go back to their built-in
// values on every load and every save.
void reset_fixed_update_keys(AppSettings& settings);

}  // namespace qor

extern template struct qor::json::Codec<qor::AppSettings>;
