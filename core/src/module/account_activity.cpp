// The activity line of a saved account, written by every subsystem that
// saves accounts: the account requests and the admin setup.

#include "qor/module/account_activity.hpp"

#include <optional>
#include <string>

#include "qor/activity/activity_kind.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor {
namespace {

// How the summary names the owner. The owner is read after the change, so
// a name changed in between shows as it is now; an owner that cannot be
// read leaves a neutral text rather than no entry.
std::string owner_text(Store& store, const NodeRef& owner) {
  if (owner.is_host()) {
    auto host = get_host(store, owner.id);
    return host ? host->name : std::string();
  }
  auto group = get_group(store, owner.id);
  return group ? "group " + group->name : std::string("a group");
}

std::string_view preposition(std::string_view verb) {
  if (verb == "Added") return "to";
  if (verb == "Removed") return "from";
  return "on";
}

}  // namespace

// "Added account Admin (root) to web01", "Removed account Deploy (deploy)
// from group Production". A host's account names the host by id, and the
// activity writer fills in the host's name.
void log_account_activity(const ActivityPort& activity, Store& store, const Account& account, std::string_view verb) {
  const std::string login = account.label + " (" + account.username + ")";
  std::string summary(verb);
  summary += " account " + login + " ";
  summary += preposition(verb);
  summary += " " + owner_text(store, account.owner);
  const std::optional<Uuid> host_id = account.owner.is_host() ? std::optional<Uuid>(account.owner.id) : std::nullopt;
  activity.record_activity(ActivityKind::AccountChanged, host_id, login, std::move(summary));
}

}  // namespace qor
