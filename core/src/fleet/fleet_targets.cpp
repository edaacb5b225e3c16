#include "qor/fleet/fleet_targets.hpp"

#include <algorithm>

#include "qor/base/text.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/session_info.hpp"
#include "qor/store/store.hpp"
#include "qor/fleet/fleet_rows.hpp"

namespace qor {
namespace {

ResolvedTarget early_row(const FleetTarget& target, std::string host_name, std::optional<Uuid> host_id,
                         std::string problem) {
  ResolvedTarget row;
  row.check.host_id = std::move(host_id);
  row.check.host_name = std::move(host_name);
  row.check.account_id = target.account_id;
  row.check.problem = std::move(problem);
  return row;
}

ResolvedTarget resolve_one(Store& store, const FleetTarget& target, FleetSudoMode sudo,
                           const std::map<Uuid, bool>& platforms, const TargetSources& sources) {
  Uuid host_id;
  std::optional<Uuid> account_id;
  if (target.session_id) {
    auto session = sources.session ? sources.session(*target.session_id) : std::nullopt;
    if (!session) return early_row(target, "Closed terminal", std::nullopt, "That terminal is closed");
    if (!session->host_id) {
      return early_row(target, session->title, std::nullopt,
                       "A quick connect terminal: save the host to run commands on it");
    }
    host_id = *session->host_id;
    account_id = session->account_id;
  } else if (target.host_id) {
    host_id = *target.host_id;
    account_id = target.account_id;
  } else {
    return early_row(target, "Unknown", std::nullopt, "No host chosen");
  }
  auto host = get_host(store, host_id);
  if (!host) return early_row(target, "Deleted host", host_id, "This host was deleted");
  auto resolved = resolve_jump_chain(store, host_id, account_id);
  if (!resolved) return early_row(target, host->name, host_id, error_sentence(resolved.error()));

  ResolvedTarget row;
  const HostAccountView& login = resolved->login;
  row.check.host_id = host_id;
  row.check.host_name = host->name;
  row.check.account_id = login.id;
  if (login.id) row.check.account_label = login.label;
  row.check.username = login.username;
  row.check.admin = login.admin;
  if (auto known = platforms.find(host_id); known != platforms.end()) row.check.windows = known->second;
  row.key = std::make_pair(host_id, login.id);
  const std::string_view user = trim_white_space(login.username);
  if (user.empty()) {
    row.check.problem = "This account has no username";
    return row;
  }
  row.connect = std::move(resolved->spec);
  const bool sudo_asked = sudo != FleetSudoMode::None;
  if (row.check.windows == true) {
    row.check.note = windows_preview_note(sudo_asked, row.check.admin);
    return row;
  }
  if (!sudo_asked) return row;
  if (user == "root") {
    row.check.note = "Logs in as root, so it runs without sudo";
    return row;
  }
  if (sudo == FleetSudoMode::Passwordless) {
    row.sudo = SudoMode::passwordless();
    return row;
  }
  if (auto password = stored_password(store, host_id, login)) {
    row.sudo = SudoMode::with_password(std::move(*password));
    return row;
  }
  std::string problem = "No stored password for " + login.username + ", so sudo cannot use one";
  if (row.check.windows == false) {
    row.check.problem = std::move(problem);
    row.connect.reset();
    return row;
  }
  row.check.note = "Runs only if this is a Windows host. " + problem + " on other hosts";
  row.posix_problem = std::move(problem);
  return row;
}

}  // namespace

tl::expected<std::vector<ResolvedTarget>, CoreError> resolve_fleet_targets(Store& store, const FleetRunInput& input,
                                                                           const TargetSources& sources) {
  if (input.targets.empty()) return refuse("choose at least one host");
  if (input.targets.size() > kMaxFleetTargets) {
    return refuse("a run takes at most " + std::to_string(kMaxFleetTargets) + " hosts");
  }
  // Later sources win: what runs learned beats the monitor, which beats the
  // update checks.
  std::map<Uuid, bool> platforms;
  if (sources.checked) platforms = sources.checked->windows_by_host(store);
  for (const auto& [id, windows] : sources.sampled_platforms) platforms[id] = windows;
  for (const auto& [id, windows] : read_host_platforms(store)) platforms[id] = windows;

  std::vector<ResolvedTarget> rows;
  for (const FleetTarget& target : input.targets) {
    ResolvedTarget row = resolve_one(store, target, input.options.sudo, platforms, sources);
    if (row.key) {
      const bool seen = std::any_of(rows.begin(), rows.end(), [&](const ResolvedTarget& other) { return other.key == row.key; });
      if (seen) continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<FleetHostCheck> collect_target_previews(std::vector<ResolvedTarget> rows) {
  std::vector<FleetHostCheck> checks;
  checks.reserve(rows.size());
  for (ResolvedTarget& row : rows) checks.push_back(std::move(row.check));
  return checks;
}

std::string windows_preview_note(bool sudo_asked, bool admin) {
  std::string note = "Windows: runs in PowerShell";
  if (sudo_asked) note += ", without sudo";
  note += admin ? "; elevated when the account is in Administrators"
                : "; runs as a standard user unless the account is in Administrators";
  return note;
}

std::string windows_run_note(bool sudo_asked, bool admin) {
  std::string note = "[windows] Windows host: runs in Windows PowerShell";
  if (sudo_asked) note += "; sudo does not apply";
  note += admin ? " (elevated when this account is an administrator)"
                : " (elevated only when this account is an administrator)";
  return note;
}

std::string sudo_failure_message(const RemoteError& error, const SudoMode& plan) {
  switch (error.kind()) {
    case RemoteError::Kind::SudoPasswordNeeded: return "Sudo on this host needs a password; choose \"Stored password\"";
    case RemoteError::Kind::SudoPasswordRejected:
      return plan.kind == SudoMode::Kind::Password ? "Sudo did not accept the stored password"
                                                   : "Sudo on this host needs a password";
    default: return error_sentence(error);
  }
}

}  // namespace qor
