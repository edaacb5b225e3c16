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

// Every host's update summary in the health state: none for hosts whose
// mode is off, that have no admin account or were never attempted.
void refresh_update_health(HealthState& health, Store& store, const UpdateContext& context);

}  // namespace qor

namespace qor::json {
extern template struct Codec<PendingUpdatesRow>;
extern template struct Codec<std::vector<PendingUpdatesRow>>;
extern template struct Codec<UpdateAccount>;
}  // namespace qor::json
