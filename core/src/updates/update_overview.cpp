#include "qor/updates/update_overview.hpp"

#include "qor/base/text.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/json/record_impl.hpp"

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
}  // namespace qor::json
