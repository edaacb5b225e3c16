#include "qor/updates/update_records.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

std::string_view manager_sentence_name(std::optional<PackageManager> manager) {
  if (!manager) return "This package manager";
  switch (*manager) {
    case PackageManager::FreebsdPkg: return "pkg";
    case PackageManager::WindowsUpdate: return "Windows Update";
    default: return json_enum_names(*manager)[static_cast<std::size_t>(*manager)];
  }
}

bool manager_knows_security(PackageManager manager) {
  return manager != PackageManager::Pacman && manager != PackageManager::Apk &&
         manager != PackageManager::FreebsdPkg;
}

void merge_check_outcome(HostUpdateState& state, const UpdateCheckOutcome& outcome, std::int64_t now_ms) {
  state.attempted_at_ms = now_ms;
  if (outcome.manager) state.manager = outcome.manager;
  if (outcome.os) state.os = outcome.os;
  if (outcome.kernel) state.kernel = outcome.kernel;
  if (outcome.error) {
    state.error = outcome.error;
    return;
  }
  state.error.reset();
  state.checked_at_ms = now_ms;
  state.packages = outcome.packages;
  state.security = outcome.security;
  state.reboot_required = outcome.reboot_required;
  state.base_update = outcome.base_update;
}

void mark_run_interrupted(HostUpdateState& state) {
  if (!state.last_run) return;
  state.last_run->status = FleetRunStatus::Interrupted;
  state.last_run->message = "The app closed during the run";
}

}  // namespace qor

namespace qor::json {
template struct Codec<PackageManager>;
template struct Codec<PendingPackage>;
template struct Codec<HostUpdateRun>;
template struct Codec<HostUpdateState>;
template struct Codec<UpdateScope>;
template struct Codec<RebootChoice>;
template struct Codec<UpdateRunInput>;
template struct Codec<UpdateMode>;
template struct Codec<RebootPolicy>;
template struct Codec<Weekday>;
template struct Codec<MaintenanceWindow>;
template struct Codec<UpdateSettings>;
template struct Codec<SettingFrom>;
template struct Codec<EffectiveUpdateSettings>;
template struct Codec<UpdateSettingsView>;
template struct Codec<UpdatesNoticeData>;
}  // namespace qor::json
