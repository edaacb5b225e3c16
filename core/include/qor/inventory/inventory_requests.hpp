#pragma once

// The fields of the inventory's methods: the tree of groups and hosts,
// accounts, credentials, trusted host keys and notes. Each struct declares
// its keys in declaration order, which is also the order of the positional
// form. An optional member is a key that may be missing or null.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

// --- Inventory tree --------------------------------------------------------------

struct CreateGroup {
  static constexpr Method kMethod = Method::CreateGroup;
  GroupInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "createGroup", json::field("input", &CreateGroup::input));
  }
};

struct UpdateGroup {
  static constexpr Method kMethod = Method::UpdateGroup;
  Uuid id;
  GroupInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateGroup", json::field("id", &UpdateGroup::id),
                            json::field("input", &UpdateGroup::input));
  }
};

struct DeleteGroup {
  static constexpr Method kMethod = Method::DeleteGroup;
  Uuid id;
  bool recursive = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteGroup", json::field("id", &DeleteGroup::id),
                            json::field("recursive", &DeleteGroup::recursive));
  }
};

struct CreateHost {
  static constexpr Method kMethod = Method::CreateHost;
  HostInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "createHost", json::field("input", &CreateHost::input));
  }
};

struct UpdateHost {
  static constexpr Method kMethod = Method::UpdateHost;
  Uuid id;
  HostInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateHost", json::field("id", &UpdateHost::id),
                            json::field("input", &UpdateHost::input));
  }
};

struct DuplicateHost {
  static constexpr Method kMethod = Method::DuplicateHost;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "duplicateHost", json::field("id", &DuplicateHost::id));
  }
};

struct DeleteHost {
  static constexpr Method kMethod = Method::DeleteHost;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteHost", json::field("id", &DeleteHost::id));
  }
};

struct MoveNode {
  static constexpr Method kMethod = Method::MoveNode;
  NodeRef node;
  std::optional<Uuid> parent;
  std::uint32_t index = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "moveNode", json::field("node", &MoveNode::node),
                            json::field("parent", &MoveNode::parent), json::field("index", &MoveNode::index));
  }
};

struct GetEffectiveHost {
  static constexpr Method kMethod = Method::GetEffectiveHost;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getEffectiveHost", json::field("id", &GetEffectiveHost::id));
  }
};

// --- Accounts ------------------------------------------------------------------------

struct ListAccounts {
  static constexpr Method kMethod = Method::ListAccounts;
  std::optional<NodeRef> owner;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listAccounts", json::field("owner", &ListAccounts::owner));
  }
};

struct ListHostAccounts {
  static constexpr Method kMethod = Method::ListHostAccounts;
  Uuid host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listHostAccounts", json::field("hostId", &ListHostAccounts::host_id));
  }
};

struct CreateAccount {
  static constexpr Method kMethod = Method::CreateAccount;
  AccountInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "createAccount", json::field("input", &CreateAccount::input));
  }
};

struct UpdateAccount {
  static constexpr Method kMethod = Method::UpdateAccount;
  Uuid id;
  AccountInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateAccount", json::field("id", &UpdateAccount::id),
                            json::field("input", &UpdateAccount::input));
  }
};

struct DeleteAccount {
  static constexpr Method kMethod = Method::DeleteAccount;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteAccount", json::field("id", &DeleteAccount::id));
  }
};

// --- Notes ----------------------------------------------------------------------

struct SetNotes {
  static constexpr Method kMethod = Method::SetNotes;
  NodeRef node;
  std::optional<std::string> notes;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setNotes", json::field("node", &SetNotes::node),
                            json::field("notes", &SetNotes::notes));
  }
};

// --- Credentials -----------------------------------------------------------------------

struct CreateCredential {
  static constexpr Method kMethod = Method::CreateCredential;
  CredentialInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "createCredential", json::field("input", &CreateCredential::input));
  }
};

struct UpdateCredential {
  static constexpr Method kMethod = Method::UpdateCredential;
  Uuid id;
  CredentialInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateCredential", json::field("id", &UpdateCredential::id),
                            json::field("input", &UpdateCredential::input));
  }
};

struct DeleteCredential {
  static constexpr Method kMethod = Method::DeleteCredential;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteCredential", json::field("id", &DeleteCredential::id));
  }
};

// --- Known hosts ----------------------------------------------------------------

struct DeleteKnownHost {
  static constexpr Method kMethod = Method::DeleteKnownHost;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteKnownHost", json::field("id", &DeleteKnownHost::id));
  }
};

}  // namespace qor::api
