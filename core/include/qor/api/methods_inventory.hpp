#pragma once

// The fields of the vault, inventory, account, activity, credential,
// profile, known-host, settings and notes methods. Each struct declares its
// keys in declaration order, which is also the order of the positional form.
// An optional member is a key that may be missing or null.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/activity/activity.hpp"
#include "qor/api/method.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/record.hpp"
#include "qor/session/terminal_profile.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor::api {

// --- Vault ---------------------------------------------------------------------

struct VaultInitialize {
  static constexpr Method kMethod = Method::VaultInitialize;
  std::optional<SecretBuffer> password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultInitialize", json::field("password", &VaultInitialize::password));
  }
};

struct VaultUnlock {
  static constexpr Method kMethod = Method::VaultUnlock;
  std::optional<SecretBuffer> password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultUnlock", json::field("password", &VaultUnlock::password));
  }
};

struct VaultSetPassword {
  static constexpr Method kMethod = Method::VaultSetPassword;
  std::optional<SecretBuffer> current;
  std::optional<SecretBuffer> next;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultSetPassword", json::field("current", &VaultSetPassword::current),
                            json::field("new", &VaultSetPassword::next));
  }
};

struct VaultHelloEnable {
  static constexpr Method kMethod = Method::VaultHelloEnable;
  SecretBuffer password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultHelloEnable", json::field("password", &VaultHelloEnable::password));
  }
};

struct VaultHelloDisable {
  static constexpr Method kMethod = Method::VaultHelloDisable;
  SecretBuffer password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultHelloDisable", json::field("password", &VaultHelloDisable::password));
  }
};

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

// --- Activity, settings and notes -------------------------------------------------------

struct ListActivity {
  static constexpr Method kMethod = Method::ListActivity;
  ActivityQuery query;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listActivity", json::field("query", &ListActivity::query));
  }
};

struct UpdateSettings {
  static constexpr Method kMethod = Method::UpdateSettings;
  AppSettings settings;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateSettings", json::field("settings", &UpdateSettings::settings));
  }
};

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

// --- Profiles and known hosts --------------------------------------------------------------

struct SaveProfile {
  static constexpr Method kMethod = Method::SaveProfile;
  TerminalProfile profile;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveProfile", json::field("profile", &SaveProfile::profile));
  }
};

struct DeleteProfile {
  static constexpr Method kMethod = Method::DeleteProfile;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteProfile", json::field("id", &DeleteProfile::id));
  }
};

struct DeleteKnownHost {
  static constexpr Method kMethod = Method::DeleteKnownHost;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteKnownHost", json::field("id", &DeleteKnownHost::id));
  }
};

struct ImportKnownHosts {
  static constexpr Method kMethod = Method::ImportKnownHosts;
  std::optional<std::string> path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importKnownHosts", json::field("path", &ImportKnownHosts::path));
  }
};

struct ImportOpenSshConfig {
  static constexpr Method kMethod = Method::ImportOpenSshConfig;
  std::optional<std::string> path;
  std::optional<std::string> group_name;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importOpenSshConfig", json::field("path", &ImportOpenSshConfig::path),
                            json::field("groupName", &ImportOpenSshConfig::group_name));
  }
};

}  // namespace qor::api
