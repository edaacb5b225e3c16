// The account requests: the named logins of hosts and groups listed,
// created, changed and deleted. Each change is announced and recorded in
// the activity history with the owner it happened on.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/modules/inventory/inventory_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/module/account_activity.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/store/store.hpp"

// The `accounts` and `effectiveAccounts` replies.
template struct qor::json::Codec<std::vector<qor::Account>>;
template struct qor::json::Codec<std::vector<qor::HostAccountView>>;

namespace qor::methods {
namespace {

void log_account_activity(const InventoryModule& module, Store& store, const Account& account, std::string_view verb) {
  qor::log_account_activity(module.context(), store, account, verb);
}

void publish(const InventoryModule& module, std::initializer_list<EventKind> kinds) {
  for (EventKind kind : kinds) module.context().events().publish(Event(kind));
}

Reply list_accounts(InventoryModule&, Store& store, api::ListAccounts& fields) {
  auto accounts = qor::list_accounts(store, fields.owner);
  if (!accounts) return tl::unexpected(std::move(accounts.error()));
  return api::Response::of(api::ResponseKind::Accounts, *accounts);
}

Reply list_host_accounts(InventoryModule&, Store& store, api::ListHostAccounts& fields) {
  auto logins = host_accounts(store, fields.host_id);
  if (!logins) return tl::unexpected(std::move(logins.error()));
  return api::Response::of(api::ResponseKind::EffectiveAccounts, *logins);
}

Reply create_account(InventoryModule& module, Store& store, api::CreateAccount& fields) {
  auto account = qor::create_account(store, fields.input);
  if (!account) return tl::unexpected(std::move(account.error()));
  publish(module, {EventKind::AccountsChanged});
  log_account_activity(module, store, *account, "Added");
  return api::Response::of(api::ResponseKind::Account, *account);
}

Reply update_account(InventoryModule& module, Store& store, api::UpdateAccount& fields) {
  auto account = qor::update_account(store, fields.id, fields.input);
  if (!account) return tl::unexpected(std::move(account.error()));
  publish(module, {EventKind::AccountsChanged});
  log_account_activity(module, store, *account, "Changed");
  return api::Response::of(api::ResponseKind::Account, *account);
}

Reply delete_account(InventoryModule& module, Store& store, api::DeleteAccount& fields) {
  auto removed = qor::delete_account(store, fields.id, module.context().inventory_cleanups());
  if (!removed) return tl::unexpected(std::move(removed.error()));
  // Hosts may have lost their monitoring account; forwards and sync pairs
  // theirs, which those subsystems announce when they hear of it.
  publish(module, {EventKind::AccountsChanged, EventKind::TreeChanged});
  module.context().notify_inventory(InventoryNotice{InventoryNotice::Kind::AccountDeleted, {}, removed->id});
  log_account_activity(module, store, *removed, "Removed");
  return api::Response::unit();
}

}  // namespace

void add_account_methods(MethodRegistry& r) {
  r.add<api::ListAccounts, &list_accounts>(kOpenStore);
  r.add<api::ListHostAccounts, &list_host_accounts>(kOpenStore);
  r.add<api::CreateAccount, &create_account>(kOpenStore);
  r.add<api::UpdateAccount, &update_account>(kOpenStore);
  r.add<api::DeleteAccount, &delete_account>(kOpenStore);
}

}  // namespace qor::methods
