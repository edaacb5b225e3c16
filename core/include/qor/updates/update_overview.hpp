#pragma once

// What the update views read: the pending packages of a host, the account
// update work runs as, the short texts of a check's findings, and each
// host's summary in the health state.

#include <optional>
#include <string>
#include <vector>

#include "qor/health/health_state.hpp"
#include "qor/updates/update_settings.hpp"

namespace qor {

struct PendingUpdatesRow {
  Uuid host_id;
  std::string host_name;
  std::optional<PackageManager> manager;
  std::optional<std::int64_t> checked_at_ms;
  std::vector<PendingPackage> packages;
  std::optional<std::string> base_update;
  bool reboot_required = false;
  std::optional<std::string> error;
  static constexpr auto json_fields() {
    using P = PendingUpdatesRow;
    return json::record("PendingUpdatesRow", json::field("hostId", &P::host_id),
                        json::field("hostName", &P::host_name), json::field("manager", &P::manager),
                        json::field("checkedAtMs", &P::checked_at_ms), json::field("packages", &P::packages),
                        json::field("baseUpdate", &P::base_update),
                        json::field("rebootRequired", &P::reboot_required), json::field("error", &P::error));
  }
};

std::optional<PendingUpdatesRow> pending_updates_row(const UpdateContext& context, const Uuid& host_id);

// The account update work on a host runs as: the first admin account the
// host offers with a user name, else a login named root, else none (also
// when the listing fails). Blocks on the store.
struct UpdateAccount {
  std::optional<Uuid> account_id;
  std::string label;
  std::string username;
  std::optional<Uuid> credential_id;
  static constexpr auto json_fields() {
    using A = UpdateAccount;
    return json::record("AdminAccountSummary", json::field("accountId", &A::account_id),
                        json::field("label", &A::label), json::field("username", &A::username));
  }
};
std::optional<UpdateAccount> update_admin_account(Store& store, const Uuid& host_id);

// "up to date", "1 update", "3 updates (1 security), reboot required".
std::string update_summary_text(std::size_t packages, std::optional<std::uint32_t> security, bool reboot_required);

// One host's row of the updates overview.
struct HostUpdatesRow {
  Uuid host_id;
  std::string host_name;
  std::optional<Uuid> group_id;
  std::optional<UpdateAccount> account;
  std::optional<std::string> problem;
  std::optional<PackageManager> manager;
  std::optional<std::string> os;
  std::optional<UpdatesSummary> status;
  std::optional<std::string> base_update;
  EffectiveUpdateSettings settings;
  std::optional<std::int64_t> next_window_ms;
  bool in_window = false;
  std::optional<std::int64_t> next_check_ms;
  std::optional<std::string> notice;
  bool checking = false;
  std::optional<Uuid> running;
  std::optional<HostUpdateRun> last_run;
  static constexpr auto json_fields() {
    using R = HostUpdatesRow;
    return json::record("HostUpdatesRow", json::field("hostId", &R::host_id), json::field("hostName", &R::host_name),
                        json::field("groupId", &R::group_id), json::field("account", &R::account),
                        json::field("problem", &R::problem), json::field("manager", &R::manager),
                        json::field("os", &R::os), json::field("status", &R::status),
                        json::field("baseUpdate", &R::base_update), json::field("settings", &R::settings),
                        json::field("nextWindowMs", &R::next_window_ms), json::field("inWindow", &R::in_window),
                        json::field("nextCheckMs", &R::next_check_ms), json::field("notice", &R::notice),
                        json::field("checking", &R::checking), json::field("running", &R::running),
                        json::field("lastRun", &R::last_run));
  }
};

// The event that one host's row changed: a check or run started or ended.
struct HostUpdatesChanged {
  HostUpdatesRow info;
  static constexpr auto json_fields() {
    return json::record("HostUpdatesChanged", json::field("info", &HostUpdatesChanged::info));
  }
};

class WindowZone;
// The row without the registries' flags (`checking`, `running`), which the
// caller fills. Blocks on the store (the admin account lookup).
HostUpdatesRow build_host_updates_row(Store& store, const UpdateContext& context, const Host& host,
                                      std::int64_t now_ms, const WindowZone& zone);

// Every host's update summary in the health state: none for hosts whose
// mode is off, that have no admin account or were never attempted.
void refresh_update_health(HealthState& health, Store& store, const UpdateContext& context);

}  // namespace qor

namespace qor::json {
extern template struct Codec<PendingUpdatesRow>;
extern template struct Codec<std::vector<PendingUpdatesRow>>;
extern template struct Codec<UpdateAccount>;
extern template struct Codec<HostUpdatesRow>;
extern template struct Codec<std::vector<HostUpdatesRow>>;
extern template struct Codec<HostUpdatesChanged>;
}  // namespace qor::json
