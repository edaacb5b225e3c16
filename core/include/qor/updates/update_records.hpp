#pragma once

// The records of host updates: what the last check of a host found and its
// part in the last update run (the stored state), and the update settings a
// group or host sets, resolved through the group tree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class PackageManager : std::uint8_t { Apt, Dnf, Yum, Zypper, Pacman, Apk, FreebsdPkg, WindowsUpdate };
constexpr auto json_enum_names(PackageManager) {
  return std::array<std::string_view, 8>{"apt",    "dnf", "yum",        "zypper",
                                         "pacman", "apk", "freebsdPkg", "windowsUpdate"};
}
// The manager's name inside sentences ("pkg", "Windows Update"); with none
// known, "This package manager".
std::string_view manager_sentence_name(std::optional<PackageManager> manager);
// Whether the manager's checks tell security updates apart.
bool manager_knows_security(PackageManager manager);

struct PendingPackage {
  std::string name;
  std::optional<std::string> current;
  std::string available;
  bool security = false;
  std::optional<std::string> origin;
  friend bool operator==(const PendingPackage&, const PendingPackage&) = default;
  static constexpr auto json_fields() {
    using P = PendingPackage;
    return json::record("PendingPackage", json::field("name", &P::name), json::field("current", &P::current),
                        json::field("available", &P::available), json::field("security", &P::security),
                        json::field("origin", &P::origin));
  }
};

// A host's part in one update run (a fleet run of kind "updates").
struct HostUpdateRun {
  Uuid run_id;
  FleetRunStatus status = FleetRunStatus::Running;
  bool installed = false;
  bool rebooted = false;
  std::optional<std::int64_t> finished_at_ms;
  std::optional<std::string> message;
  bool automatic = false;
  friend bool operator==(const HostUpdateRun&, const HostUpdateRun&) = default;
  static constexpr auto json_fields() {
    using R = HostUpdateRun;
    return json::record("HostUpdateRun", json::field("runId", &R::run_id), json::field("status", &R::status),
                        json::field("installed", &R::installed), json::field("rebooted", &R::rebooted),
                        json::field("finishedAtMs", &R::finished_at_ms), json::field("message", &R::message),
                        json::field("automatic", &R::automatic));
  }
};

// What the update checks and runs remember of one host. A host without a
// stored row has the default-constructed (empty) state.
struct HostUpdateState {
  std::optional<PackageManager> manager;
  std::optional<std::string> os;
  std::optional<std::string> kernel;
  std::optional<std::int64_t> checked_at_ms;
  std::optional<std::int64_t> attempted_at_ms;
  std::optional<std::string> error;
  std::vector<PendingPackage> packages;
  std::optional<std::uint32_t> security;
  bool reboot_required = false;
  std::optional<std::string> base_update;
  std::optional<HostUpdateRun> last_run;
  std::optional<std::int64_t> auto_window_ms;
  friend bool operator==(const HostUpdateState&, const HostUpdateState&) = default;
  static constexpr auto json_fields() {
    using S = HostUpdateState;
    return json::record(
        "HostUpdateState", json::field("manager", &S::manager), json::field("os", &S::os),
        json::field("kernel", &S::kernel), json::field("checkedAtMs", &S::checked_at_ms),
        json::field("attemptedAtMs", &S::attempted_at_ms), json::field("error", &S::error),
        json::field("packages", &S::packages, json::defaulted),
        json::field("security", &S::security),
        json::field("rebootRequired", &S::reboot_required, json::defaulted),
        json::field("baseUpdate", &S::base_update), json::field("lastRun", &S::last_run),
        json::field("autoWindowMs", &S::auto_window_ms));
  }
};

// What one update check learned; merged into the host's state.
struct UpdateCheckOutcome {
  std::optional<PackageManager> manager;
  std::optional<std::string> os;
  std::optional<std::string> kernel;
  std::optional<std::string> error;
  std::vector<PendingPackage> packages;
  std::optional<std::uint32_t> security;
  bool reboot_required = false;
  std::optional<std::string> base_update;
};

// The changes the update work makes to a state. A failed check only moves
// the attempt time and the error: what the last good check found stays.
void merge_check_outcome(HostUpdateState& state, const UpdateCheckOutcome& outcome, std::int64_t now_ms);
// A "running" part whose run is gone: the program closed during it.
void mark_run_interrupted(HostUpdateState& state);

// --- Update runs -------------------------------------------------------------

enum class UpdateScope : std::uint8_t { Security, All, RebootOnly };
constexpr auto json_enum_names(UpdateScope) {
  return std::array<std::string_view, 3>{"security", "all", "rebootOnly"};
}

enum class RebootChoice : std::uint8_t { Never, IfRequired, Always };
constexpr auto json_enum_names(RebootChoice) {
  return std::array<std::string_view, 3>{"never", "ifRequired", "always"};
}

struct UpdateRunInput {
  std::vector<Uuid> host_ids;
  std::optional<Uuid> group_id;
  UpdateScope scope = UpdateScope::All;
  RebootChoice reboot = RebootChoice::IfRequired;
  std::optional<bool> rolling;
  std::optional<std::string> origin;
  static constexpr auto json_fields() {
    using I = UpdateRunInput;
    return json::record("UpdateRunInput", json::field("hostIds", &I::host_ids, json::null_as_default),
                        json::field("groupId", &I::group_id, json::defaulted),
                        json::field("scope", &I::scope, json::defaulted),
                        json::field("reboot", &I::reboot, json::defaulted),
                        json::field("rolling", &I::rolling, json::defaulted),
                        json::field("origin", &I::origin, json::defaulted));
  }
};

// --- Settings -----------------------------------------------------------------

enum class UpdateMode : std::uint8_t { Off, Notify, Security, All };
constexpr auto json_enum_names(UpdateMode) {
  return std::array<std::string_view, 4>{"off", "notify", "security", "all"};
}
enum class RebootPolicy : std::uint8_t { Never, Notify, Automatic };
constexpr auto json_enum_names(RebootPolicy) {
  return std::array<std::string_view, 3>{"never", "notify", "automatic"};
}
enum class Weekday : std::uint8_t { Mon, Tue, Wed, Thu, Fri, Sat, Sun };
constexpr auto json_enum_names(Weekday) {
  return std::array<std::string_view, 7>{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
}

// Minutes after local midnight; an end before the start passes midnight.
// No days is the explicit choice of no window.
struct MaintenanceWindow {
  std::vector<Weekday> days;
  std::uint32_t start_minute = 0;
  std::uint32_t end_minute = 0;
  friend bool operator==(const MaintenanceWindow&, const MaintenanceWindow&) = default;
  static constexpr auto json_fields() {
    using W = MaintenanceWindow;
    return json::record("MaintenanceWindow", json::field("days", &W::days),
                        json::field("startMinute", &W::start_minute), json::field("endMinute", &W::end_minute));
  }
};

// What one node sets itself; unset inherits.
struct UpdateSettings {
  std::optional<UpdateMode> mode;
  std::optional<std::uint32_t> check_interval_hours;
  std::optional<MaintenanceWindow> window;
  std::optional<RebootPolicy> reboot;
  std::optional<std::uint32_t> reboot_timeout_mins;
  std::optional<std::string> health_check;
  std::optional<bool> rolling;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
  bool all_unset() const { return *this == UpdateSettings{}; }
  static constexpr auto json_fields() {
    using U = UpdateSettings;
    return json::record("UpdateSettings", json::field("mode", &U::mode),
                        json::field("checkIntervalHours", &U::check_interval_hours),
                        json::field("window", &U::window), json::field("reboot", &U::reboot),
                        json::field("rebootTimeoutMins", &U::reboot_timeout_mins),
                        json::field("healthCheck", &U::health_check), json::field("rolling", &U::rolling));
  }
};

struct SettingFromOwn {
  friend bool operator==(const SettingFromOwn&, const SettingFromOwn&) = default;
  static constexpr auto json_fields() { return json::unit_variant<SettingFromOwn>("SettingFrom", "own"); }
};
struct SettingFromGroup {
  Uuid id;
  friend bool operator==(const SettingFromGroup&, const SettingFromGroup&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("SettingFrom", "group", json::field("id", &SettingFromGroup::id));
  }
};
struct SettingFromDefault {
  friend bool operator==(const SettingFromDefault&, const SettingFromDefault&) = default;
  static constexpr auto json_fields() { return json::unit_variant<SettingFromDefault>("SettingFrom", "default"); }
};
struct SettingFrom {
  std::variant<SettingFromOwn, SettingFromGroup, SettingFromDefault> value{SettingFromDefault{}};
  friend bool operator==(const SettingFrom&, const SettingFrom&) = default;
  static constexpr auto json_fields() { return json::tagged("SettingFrom", "kind", &SettingFrom::value); }
};

struct UpdateSettingsSources {
  SettingFrom mode;
  SettingFrom check_interval_hours;
  SettingFrom window;
  SettingFrom reboot;
  SettingFrom reboot_timeout_mins;
  SettingFrom health_check;
  SettingFrom rolling;
  friend bool operator==(const UpdateSettingsSources&, const UpdateSettingsSources&) = default;
  static constexpr auto json_fields() {
    using S = UpdateSettingsSources;
    return json::record("UpdateSettingsSources", json::field("mode", &S::mode),
                        json::field("checkIntervalHours", &S::check_interval_hours),
                        json::field("window", &S::window), json::field("reboot", &S::reboot),
                        json::field("rebootTimeoutMins", &S::reboot_timeout_mins),
                        json::field("healthCheck", &S::health_check), json::field("rolling", &S::rolling));
  }
};

inline constexpr std::uint32_t kDefaultCheckIntervalHours = 24;
inline constexpr std::uint32_t kDefaultRebootTimeoutMins = 10;

struct EffectiveUpdateSettings {
  UpdateMode mode = UpdateMode::Notify;
  std::uint32_t check_interval_hours = kDefaultCheckIntervalHours;
  std::optional<MaintenanceWindow> window;
  RebootPolicy reboot = RebootPolicy::Notify;
  std::uint32_t reboot_timeout_mins = kDefaultRebootTimeoutMins;
  std::optional<std::string> health_check;
  bool rolling = false;
  UpdateSettingsSources from;
  friend bool operator==(const EffectiveUpdateSettings&, const EffectiveUpdateSettings&) = default;
  static constexpr auto json_fields() {
    using E = EffectiveUpdateSettings;
    return json::record("EffectiveUpdateSettings", json::field("mode", &E::mode),
                        json::field("checkIntervalHours", &E::check_interval_hours),
                        json::field("window", &E::window), json::field("reboot", &E::reboot),
                        json::field("rebootTimeoutMins", &E::reboot_timeout_mins),
                        json::field("healthCheck", &E::health_check), json::field("rolling", &E::rolling),
                        json::field("from", &E::from));
  }
};

struct UpdateSettingsView {
  NodeRef node;
  UpdateSettings own;
  EffectiveUpdateSettings effective;
  EffectiveUpdateSettings inherited;
  static constexpr auto json_fields() {
    using V = UpdateSettingsView;
    return json::record("UpdateSettingsView", json::field("node", &V::node), json::field("own", &V::own),
                        json::field("effective", &V::effective), json::field("inherited", &V::inherited));
  }
};

// --- Event payloads ---------------------------------------------------------

struct UpdatesNoticeData {
  std::optional<Uuid> host_id;
  std::string message;
  bool failed = false;
  friend bool operator==(const UpdatesNoticeData&, const UpdatesNoticeData&) = default;
  static constexpr auto json_fields() {
    return json::record("UpdatesNotice", json::field("hostId", &UpdatesNoticeData::host_id),
                        json::field("message", &UpdatesNoticeData::message),
                        json::field("failed", &UpdatesNoticeData::failed));
  }
};

}  // namespace qor

namespace qor::json {
extern template struct Codec<PackageManager>;
extern template struct Codec<PendingPackage>;
extern template struct Codec<HostUpdateRun>;
extern template struct Codec<HostUpdateState>;
extern template struct Codec<UpdateScope>;
extern template struct Codec<RebootChoice>;
extern template struct Codec<UpdateRunInput>;
extern template struct Codec<UpdateMode>;
extern template struct Codec<RebootPolicy>;
extern template struct Codec<Weekday>;
extern template struct Codec<MaintenanceWindow>;
extern template struct Codec<UpdateSettings>;
extern template struct Codec<SettingFrom>;
extern template struct Codec<EffectiveUpdateSettings>;
extern template struct Codec<UpdateSettingsView>;
extern template struct Codec<UpdatesNoticeData>;
}  // namespace qor::json
