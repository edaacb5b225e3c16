#include "qor/updates/update_overview.hpp"

#include "qor/base/text.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/updates/update_windows.hpp"

namespace qor {

std::optional<PendingUpdatesRow> pending_updates_row(const UpdateContext& context, const Uuid& host_id) {
  auto host = context.hosts.find(host_id);
  if (host == context.hosts.end()) return std::nullopt;
  HostUpdateState state = update_state_of(context, host_id);
  return PendingUpdatesRow{host_id,
                           host->second->name,
                           state.manager,
                           state.checked_at_ms,
                           std::move(state.packages),
                           std::move(state.base_update),
                           state.reboot_required,
                           std::move(state.error)};
}

std::optional<UpdateAccount> update_admin_account(Store& store, const Uuid& host_id) {
  auto logins = host_accounts(store, host_id);
  if (!logins) return std::nullopt;
  const auto summary = [](const HostAccountView& login) {
    return UpdateAccount{login.id, login.label, std::string(trim_white_space(login.username)), login.credential_id};
  };
  for (const HostAccountView& login : *logins) {
    if (login.id && login.role == AccountRole::Admin && !trim_white_space(login.username).empty()) {
      return summary(login);
    }
  }
  for (const HostAccountView& login : *logins) {
    if (trim_white_space(login.username) == "root") return summary(login);
  }
  return std::nullopt;
}

std::string update_summary_text(std::size_t packages, std::optional<std::uint32_t> security, bool reboot_required) {
  std::string text = packages == 0 ? "up to date"
                                   : std::to_string(packages) + (packages == 1 ? " update" : " updates");
  if (packages != 0 && security && *security != 0) text += " (" + std::to_string(*security) + " security)";
  if (reboot_required) text += ", reboot required";
  return text;
}

HostUpdatesRow build_host_updates_row(Store& store, const UpdateContext& context, const Host& host,
                                      std::int64_t now_ms, const WindowZone& zone) {
  HostUpdatesRow row;
  const HostUpdateState state = update_state_of(context, host.id);
  row.host_id = host.id;
  row.host_name = host.name;
  row.group_id = host.group_id;
  row.settings = resolve_update_settings(context, NodeRef::host(host.id));
  row.account = update_admin_account(store, host.id);
  if (const auto& window = row.settings.window) {
    row.next_window_ms = next_window_start(now_ms, *window, zone);
    row.in_window = current_window(now_ms, *window, zone).has_value();
  }
  if (!row.account) {
    row.problem = "noAdminAccount";
    row.notice = "Set up an admin account to check for updates";
  } else {
    row.notice = install_policy_notice(row.settings, state, now_ms, zone);
    if (auto due = check_due_at(row.settings, state)) row.next_check_ms = std::max(now_ms, *due);
  }
  if (state.attempted_at_ms) {
    row.status = UpdatesSummary{static_cast<std::uint32_t>(state.packages.size()), state.security,
                                state.reboot_required, *state.attempted_at_ms, state.error};
  }
  row.manager = state.manager;
  row.os = state.os;
  row.base_update = state.base_update;
  row.last_run = state.last_run;
  return row;
}

void refresh_update_health(HealthState& health, Store& store, const UpdateContext& context) {
  for (const Host& host : context.tree.hosts) {
    std::optional<UpdatesSummary> summary;
    const EffectiveUpdateSettings effective = resolve_update_settings(context, NodeRef::host(host.id));
    auto state = context.states.find(host.id);
    if (effective.mode != UpdateMode::Off && state != context.states.end() && state->second.attempted_at_ms &&
        update_admin_account(store, host.id)) {
      const HostUpdateState& s = state->second;
      summary = UpdatesSummary{static_cast<std::uint32_t>(s.packages.size()), s.security, s.reboot_required,
                               *s.attempted_at_ms, s.error};
    }
    health.set_updates(host.id, std::move(summary));
  }
}

}  // namespace qor

namespace qor::json {
template struct Codec<PendingUpdatesRow>;
template struct Codec<std::vector<PendingUpdatesRow>>;
template struct Codec<UpdateAccount>;
template struct Codec<HostUpdatesRow>;
template struct Codec<HostUpdatesChanged>;
template struct Codec<std::vector<HostUpdatesRow>>;
}  // namespace qor::json
