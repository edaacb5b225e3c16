#pragma once

// Fleet targets turned into checked rows: which host and login, whether the
// host is known to be Windows, whether the row can run and how (PowerShell,
// sudo, root), and what the run needs for it: the connection and the sudo
// plan with the stored password when one is used. Reads the store: call it
// on the blocking pool.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/fleet/checked_platforms.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/remote/remote_types.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

class Store;
struct SessionInfo;

struct ResolvedTarget {
  FleetHostCheck check;
  std::optional<ConnectSpec> connect;  // exactly when the check has no problem
  SudoMode sudo;                       // POSIX hosts; its password wipes itself
  // The problem this row has should the host prove to be POSIX.
  std::optional<std::string> posix_problem;
  // Host and account, for dropping duplicates; early rows have none.
  std::optional<std::pair<Uuid, std::optional<Uuid>>> key;
};

// What resolution reads besides the store: the open terminals, the
// platforms the monitor's latest samples name (host id to Windows), and
// those the update checks found.
struct TargetSources {
  std::function<std::optional<SessionInfo>(const Uuid&)> session;
  std::map<Uuid, bool> sampled_platforms;
  std::shared_ptr<const CheckedPlatforms> checked = {};
};

inline constexpr std::size_t kMaxFleetTargets = 1000;

tl::expected<std::vector<ResolvedTarget>, CoreError> resolve_fleet_targets(Store& store, const FleetRunInput& input,
                                                                           const TargetSources& sources);
// The rows as the user sees them; the passwords go with the rest.
std::vector<FleetHostCheck> collect_target_previews(std::vector<ResolvedTarget> rows);

std::string windows_preview_note(bool sudo_asked, bool admin);
std::string windows_run_note(bool sudo_asked, bool admin);
// The host's message for a failed sudo check.
std::string sudo_failure_message(const RemoteError& error, const SudoMode& plan);

}  // namespace qor
