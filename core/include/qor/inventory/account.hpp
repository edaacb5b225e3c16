#pragma once

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class AccountRole : std::uint8_t { User, Admin };

constexpr auto json_enum_names(AccountRole) { return std::array<std::string_view, 2>{"user", "admin"}; }

// A named login that belongs to a host or a group: an account of a group is
// offered on every host inside it unless a nearer account with the same
// label hides it.
struct Account {
  Uuid id;
  NodeRef owner;
  std::string label;
  std::string username;
  std::optional<Uuid> credential_id;
  AccountRole role = AccountRole::User;
  std::int64_t sort_order = 0;  // place among the owner's accounts

  friend bool operator==(const Account&, const Account&) = default;

  static constexpr auto json_fields() {
    return json::record("Account", json::field("id", &Account::id), json::field("owner", &Account::owner),
                        json::field("label", &Account::label), json::field("username", &Account::username),
                        json::field("credentialId", &Account::credential_id), json::field("role", &Account::role),
                        json::field("sortOrder", &Account::sort_order));
  }
};

// What the interface sends to create or change an account, texts as sent:
// the store trims and checks them.
struct AccountInput {
  NodeRef owner;
  std::string label;
  std::string username;
  std::optional<Uuid> credential_id;
  AccountRole role = AccountRole::User;

  friend bool operator==(const AccountInput&, const AccountInput&) = default;

  static constexpr auto json_fields() {
    using A = AccountInput;
    return json::record("AccountInput", json::field("owner", &A::owner), json::field("label", &A::label),
                        json::field("username", &A::username), json::field("credentialId", &A::credential_id),
                        json::field("role", &A::role));
  }
};

// The label of a host's own login, which is no account.
inline constexpr std::string_view kOwnLoginLabel = "Default";

// One login a host offers: its own login (no id, labelled "Default") or an
// account of the host or of one of its groups.
struct HostAccountView {
  std::optional<Uuid> id;
  std::string label;
  std::string username;
  std::optional<Uuid> credential_id;
  AccountRole role = AccountRole::User;
  std::optional<Uuid> from_group;    // the owning group; none for the host's own
  bool overrides_inherited = false;  // a host account that hides a group account
  bool admin = false;

  friend bool operator==(const HostAccountView&, const HostAccountView&) = default;

  static constexpr auto json_fields() {
    using V = HostAccountView;
    return json::record("HostAccountView", json::field("id", &V::id), json::field("label", &V::label),
                        json::field("username", &V::username), json::field("credentialId", &V::credential_id),
                        json::field("role", &V::role), json::field("fromGroup", &V::from_group),
                        json::field("overridesInherited", &V::overrides_inherited), json::field("admin", &V::admin));
  }
};

// An account's label and username as stored: trimmed and checked.
struct AccountTexts {
  std::string label;
  std::string username;
};

// The checks of an account's own texts, in order: a label (trimmed) of 1 to
// 100 characters that is not "Default" in any case, and a username
// (trimmed) of 1 to 100 characters without white space or control
// characters. The checks that need the store (owner, credential, a label
// already taken) come after these.
tl::expected<AccountTexts, CoreError> validate_account_texts(std::string_view label, std::string_view username);

// The form in which account labels are compared, wherever they are: the
// uniqueness check among an owner's accounts, the hiding of a group's
// account by a nearer one, and the resolution of a hidden account to the
// entry that hides it. One rule for all three (full Unicode lower case), so
// the login a host lists under a label is the login that is used for it.
std::string account_label_key(std::string_view label);

// True when the username, trimmed, is exactly "root".
bool is_root_username(std::string_view username);

}  // namespace qor

extern template struct qor::json::Codec<qor::AccountRole>;
extern template struct qor::json::Codec<qor::Account>;
extern template struct qor::json::Codec<qor::AccountInput>;
extern template struct qor::json::Codec<qor::HostAccountView>;
