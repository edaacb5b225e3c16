#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// A saved host as the store keeps it: its own settings (`overrides`), the
// group that holds it, and what the store gives it (id, order, times).
struct Host {
  Uuid id;
  std::optional<Uuid> group_id;  // none: a host at the top of the tree
  std::string name;
  std::string address;
  std::uint16_t port = 22;
  InheritableSettings overrides;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> start_directory;
  bool monitoring = false;
  std::vector<ServiceLink> service_links;
  std::optional<std::string> notes;
  std::optional<Uuid> monitor_account_id;
  std::optional<std::int64_t> password_login_off_at;  // ms; none while password login is on
  std::int64_t sort_order = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const Host&, const Host&) = default;

  static constexpr auto json_fields() {
    return json::record("Host", json::field("id", &Host::id), json::field("groupId", &Host::group_id),
                        json::field("name", &Host::name), json::field("address", &Host::address),
                        json::field("port", &Host::port), json::field("overrides", &Host::overrides),
                        json::field("tags", &Host::tags), json::field("color", &Host::color),
                        json::field("icon", &Host::icon), json::field("startDirectory", &Host::start_directory),
                        json::field("monitoring", &Host::monitoring), json::field("serviceLinks", &Host::service_links),
                        json::field("notes", &Host::notes),
                        json::field("monitorAccountId", &Host::monitor_account_id, json::defaulted),
                        json::field("passwordLoginOffAt", &Host::password_login_off_at, json::defaulted),
                        json::field("sortOrder", &Host::sort_order), json::field("createdAt", &Host::created_at),
                        json::field("updatedAt", &Host::updated_at));
  }
};

// A host with the four inheritable settings that apply to it, and for each
// the group that supplied it (none when the host sets it itself or nothing
// supplies one).
struct EffectiveHost {
  Host host;
  std::optional<std::string> username;
  std::optional<Uuid> credential_id;
  std::optional<Uuid> jump_host_id;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> username_from;
  std::optional<Uuid> credential_from;
  std::optional<Uuid> jump_host_from;
  std::optional<Uuid> profile_from;

  friend bool operator==(const EffectiveHost&, const EffectiveHost&) = default;

  static constexpr auto json_fields() {
    using E = EffectiveHost;
    return json::record("EffectiveHost", json::field("host", &E::host), json::field("username", &E::username),
                        json::field("credentialId", &E::credential_id), json::field("jumpHostId", &E::jump_host_id),
                        json::field("profileId", &E::profile_id), json::field("usernameFrom", &E::username_from),
                        json::field("credentialFrom", &E::credential_from),
                        json::field("jumpHostFrom", &E::jump_host_from), json::field("profileFrom", &E::profile_from));
  }
};

// The whole inventory: every group and every host, each in tree order.
struct Tree {
  std::vector<Group> groups;
  std::vector<Host> hosts;

  friend bool operator==(const Tree&, const Tree&) = default;

  static constexpr auto json_fields() {
    return json::record("Tree", json::field("groups", &Tree::groups), json::field("hosts", &Tree::hosts));
  }
};

// The input that would store this host as it is: for changing one field of
// a stored host through the update path and its checks.
HostInput input_of(const Host& host);

// The ids of the hosts in the group or any group below it, in the tree's
// host order. Groups are taken breadth first through the parent links of
// the loaded tree, each once, so a damaged chain that loops still ends.
std::vector<Uuid> collect_subtree(const Tree& tree, const Uuid& group_id);

}  // namespace qor

extern template struct qor::json::Codec<qor::Host>;
extern template struct qor::json::Codec<qor::EffectiveHost>;
extern template struct qor::json::Codec<qor::Tree>;
