// Accounts: the logins that hosts and groups carry beside a host's own
// login, the list of logins a host offers, the login chosen for work on a
// host, and the clearing of every reference to deleted accounts.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "inventory_internal.hpp"
#include "qor/inventory/account_rows.hpp"

namespace qor {
namespace store_detail {
namespace {


tl::unexpected<CoreError> account_not_found() { return tl::unexpected(CoreError::not_found("account")); }

std::string select_accounts(std::string_view where) {
  return "SELECT " + std::string(kAccountColumns) + " FROM accounts" + std::string(where);
}

sql::Result<Account> account_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  Account account;
  account.id = r.uuid(0);
  const std::optional<Uuid> host = r.opt_uuid(1);
  const std::optional<Uuid> group = r.opt_uuid(2);
  if (host) {
    account.owner = NodeRef::host(*host);
  } else if (group) {
    account.owner = NodeRef::group(*group);
  } else {
    account.owner = NodeRef::host(Uuid());
  }
  account.label = r.text(3);
  account.username = r.text(4);
  account.credential_id = r.opt_uuid(5);
  account.role = r.text(6) == "admin" ? AccountRole::Admin : AccountRole::User;
  account.sort_order = r.i64(7);
  return r.finish(std::move(account));
}

std::string_view role_text(AccountRole role) { return role == AccountRole::Admin ? "admin" : "user"; }

HostAccountView view_of(const Account& account, std::optional<Uuid> from_group) {
  HostAccountView view;
  view.id = account.id;
  view.label = account.label;
  view.username = account.username;
  view.credential_id = account.credential_id;
  view.role = account.role;
  view.from_group = from_group;
  view.admin = account.role == AccountRole::Admin || is_root_username(account.username);
  return view;
}

sql::Status check_owner(sql::Connection& db, const NodeRef& owner) {
  if (owner.is_host()) {
    if (auto host = get_host(db, owner.id); !host) return tl::unexpected(std::move(host.error()));
  } else {
    if (auto group = get_group(db, owner.id); !group) return tl::unexpected(std::move(group.error()));
  }
  return {};
}

// Only a credential that is not there is "the credential does not exist";
// a failing read is reported as what it is.
sql::Status check_credential(sql::Connection& db, const std::optional<Uuid>& credential_id) {
  if (!credential_id) return {};
  auto credential = get_credential(db, *credential_id);
  if (credential) return {};
  if (credential.error().kind() == CoreError::Kind::NotFound) return refuse("the credential does not exist");
  return tl::unexpected(std::move(credential.error()));
}

sql::Status check_label_free(sql::Connection& db, const NodeRef& owner, const std::string& label,
                             const std::optional<Uuid>& except) {
  auto accounts = list_accounts(db, owner);
  if (!accounts) return tl::unexpected(std::move(accounts.error()));
  const std::string key = account_label_key(label);
  for (const Account& account : *accounts) {
    if (except && account.id == *except) continue;
    if (account_label_key(account.label) == key) {
      return refuse("there is already an account labelled \"" + label + "\" here");
    }
  }
  return {};
}

// Whether an account of this host or of a group of its chain.
sql::Result<bool> belongs_to_host(sql::Connection& db, const Account& account, const Uuid& host_id) {
  if (account.owner.is_host()) return account.owner.id == host_id;
  auto host = get_host(db, host_id);
  if (!host) return tl::unexpected(std::move(host.error()));
  auto chain = group_ancestors(db, host->group_id);
  if (!chain) return tl::unexpected(std::move(chain.error()));
  return std::find(chain->begin(), chain->end(), account.owner.id) != chain->end();
}

}  // namespace

sql::Result<std::vector<Account>> list_accounts(sql::Connection& db, const std::optional<NodeRef>& owner) {
  constexpr std::string_view kOrder = " ORDER BY sort_order, label COLLATE NOCASE";
  if (!owner) return query_all(db, select_accounts(kOrder), account_from_row);
  const std::string where = owner->is_host() ? " WHERE host_id=?1" : " WHERE group_id=?1";
  return query_all(db, select_accounts(where + std::string(kOrder)), account_from_row, owner->id);
}

sql::Result<Account> get_account(sql::Connection& db, const Uuid& id) {
  auto account = query_first(db, select_accounts(" WHERE id=?1"), account_from_row, id);
  if (!account) return tl::unexpected(std::move(account.error()));
  if (!*account) return account_not_found();
  return std::move(**account);
}

sql::Result<AccountTexts> validate_account(sql::Connection& db, const AccountInput& input,
                                           const std::optional<Uuid>& except) {
  auto texts = validate_account_texts(input.label, input.username);
  if (!texts) return texts;
  if (auto ok = check_owner(db, input.owner); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = check_credential(db, input.credential_id); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = check_label_free(db, input.owner, texts->label, except); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  return texts;
}

sql::Result<Account> create_account(sql::Connection& db, const AccountInput& input) {
  auto texts = validate_account(db, input, std::nullopt);
  if (!texts) return tl::unexpected(std::move(texts.error()));
  const Uuid id = Uuid::v4();
  const std::optional<Uuid> host = input.owner.is_host() ? std::optional<Uuid>(input.owner.id) : std::nullopt;
  const std::optional<Uuid> group = input.owner.is_group() ? std::optional<Uuid>(input.owner.id) : std::nullopt;
  // Last among the owner's accounts: 1 for the first.
  auto ok = run(db,
                "INSERT INTO accounts (id,host_id,group_id,label,username,credential_id,role,sort_order)\n"
                "VALUES (?1,?2,?3,?4,?5,?6,?7,\n"
                "(SELECT coalesce(max(sort_order),0)+1 FROM accounts WHERE host_id IS ?2 AND group_id IS ?3))",
                id, host, group, texts->label, texts->username, input.credential_id, role_text(input.role));
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return get_account(db, id);
}

sql::Result<std::vector<HostAccountView>> host_accounts(sql::Connection& db, const Uuid& host_id) {
  auto effective = store_detail::effective_host(db, host_id);
  if (!effective) return tl::unexpected(std::move(effective.error()));
  std::vector<HostAccountView> list;
  HostAccountView own;
  own.label = std::string(kOwnLoginLabel);
  own.username = effective->username.value_or("");
  own.credential_id = effective->credential_id;
  own.admin = is_root_username(own.username);
  list.push_back(std::move(own));

  auto chain = group_ancestors(db, effective->host.group_id);
  if (!chain) return tl::unexpected(std::move(chain.error()));
  std::vector<std::pair<Account, Uuid>> inherited;  // nearest group first
  for (const Uuid& group : *chain) {
    auto accounts = list_accounts(db, NodeRef::group(group));
    if (!accounts) return tl::unexpected(std::move(accounts.error()));
    for (Account& account : *accounts) inherited.emplace_back(std::move(account), group);
  }
  auto own_accounts = list_accounts(db, NodeRef::host(host_id));
  if (!own_accounts) return tl::unexpected(std::move(own_accounts.error()));

  std::unordered_set<std::string> taken;
  for (const Account& account : *own_accounts) {
    const std::string key = account_label_key(account.label);
    HostAccountView view = view_of(account, std::nullopt);
    view.overrides_inherited = std::any_of(inherited.begin(), inherited.end(), [&](const auto& entry) {
      return account_label_key(entry.first.label) == key;
    });
    taken.insert(key);
    list.push_back(std::move(view));
  }
  for (const auto& [account, group] : inherited) {
    if (!taken.insert(account_label_key(account.label)).second) continue;
    list.push_back(view_of(account, group));
  }
  return list;
}

sql::Status delete_account_refs(sql::Connection& db, const std::vector<std::string>& account_ids) {
  // A host whose monitoring account goes is monitored with its own login
  // again. The other subsystems' references go through their clean-ups.
  for (const std::string& id : account_ids) {
    if (auto ok = run(db, "UPDATE hosts SET monitor_account_id=NULL WHERE monitor_account_id=?1", id); !ok) return ok;
  }
  return {};
}

sql::Status collect_owner_accounts(sql::Connection& db, std::string_view owner_column, const std::string& owner_id,
                                   std::vector<Uuid>& into) {
  auto ids = query_all(db, "SELECT id FROM accounts WHERE " + std::string(owner_column) + "=?1", sql::first_text,
                       owner_id);
  if (!ids) return tl::unexpected(std::move(ids.error()));
  for (const std::string& id : *ids) into.push_back(sql::row_uuid(id));
  return {};
}

sql::Status delete_owner_accounts(sql::Connection& db, std::string_view owner_column, const std::string& owner_id) {
  const std::string column(owner_column);
  auto ids = query_all(db, "SELECT id FROM accounts WHERE " + column + "=?1", sql::first_text, owner_id);
  if (!ids) return tl::unexpected(std::move(ids.error()));
  if (auto ok = delete_account_refs(db, *ids); !ok) return ok;
  return run(db, "DELETE FROM accounts WHERE " + column + "=?1", owner_id);
}

}  // namespace store_detail

Store::Result<std::vector<Account>> list_accounts(Store& store, const std::optional<NodeRef>& owner) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<Account>> {
    return store_detail::list_accounts(db, owner);
  });
}

Store::Result<Account> get_account(Store& store, const Uuid& id) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Account> { return store_detail::get_account(db, id); });
}

Store::Result<Account> create_account(Store& store, const AccountInput& input) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Account> { return store_detail::create_account(db, input); });
}

Store::Result<Account> update_account(Store& store, const Uuid& id, const AccountInput& input) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Account> {
    auto account = store_detail::get_account(db, id);
    if (!account) return account;
    if (input.owner != account->owner) {
      return tl::unexpected(CoreError::invalid_input("an account cannot move to another host or group"));
    }
    auto texts = store_detail::validate_account(db, input, id);
    if (!texts) return tl::unexpected(std::move(texts.error()));
    auto ok = sql::run(db, "UPDATE accounts SET label=?2, username=?3, credential_id=?4, role=?5 WHERE id=?1", id,
                       texts->label, texts->username, input.credential_id, store_detail::role_text(input.role));
    if (!ok) return tl::unexpected(std::move(ok.error()));
    return store_detail::get_account(db, id);
  });
}

Store::Result<Account> delete_account(Store& store, const Uuid& id, const InventoryCleanups& cleanups) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Account> {
    auto account = store_detail::get_account(db, id);
    if (!account) return account;
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    if (auto ok = cleanups.run(db, InventoryRemoval{{}, {}, {id}}); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = store_detail::delete_account_refs(db, {id.to_string()}); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    if (auto ok = sql::run(db, "DELETE FROM accounts WHERE id=?1", id); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return account;
  });
}

Store::Result<std::vector<HostAccountView>> host_accounts(Store& store, const Uuid& host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<HostAccountView>> {
    return store_detail::host_accounts(db, host_id);
  });
}

Store::Result<HostAccountView> resolve_account(Store& store, const Uuid& host_id,
                                               const std::optional<Uuid>& account_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<HostAccountView> {
    auto list = store_detail::host_accounts(db, host_id);
    if (!list) return tl::unexpected(std::move(list.error()));
    if (!account_id) return list->front();
    for (const HostAccountView& entry : *list) {
      if (entry.id == account_id) return entry;
    }
    auto account = store_detail::get_account(db, *account_id);
    if (!account) {
      // A failing read is not a deleted account.
      if (account.error().kind() != CoreError::Kind::NotFound) return tl::unexpected(std::move(account.error()));
      return tl::unexpected(CoreError::invalid_input("the account no longer exists; choose another"));
    }
    auto belongs = store_detail::belongs_to_host(db, *account, host_id);
    if (!belongs) return tl::unexpected(std::move(belongs.error()));
    if (*belongs) {
      // Hidden by a nearer account with the same label: the one the list shows.
      const std::string key = account_label_key(account->label);
      for (const HostAccountView& entry : *list) {
        if (entry.id && account_label_key(entry.label) == key) return entry;
      }
    }
    return tl::unexpected(
        CoreError::invalid_input("the account \"" + account->label + "\" is not available on this host"));
  });
}

Store::Result<AccountTexts> validate_account(Store& store, const AccountInput& input,
                                             const std::optional<Uuid>& except) {
  return store.with_connection([&](sql::Connection& db) { return store_detail::validate_account(db, input, except); });
}

}  // namespace qor
