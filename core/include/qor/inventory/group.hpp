#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qor/base/uuid.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// A group of the inventory tree as the store keeps it. Groups hold groups
// and hosts; `defaults` are the login settings everything inside inherits
// unless something nearer sets them.
struct Group {
  Uuid id;
  std::optional<Uuid> parent_id;  // none: a group at the top of the tree
  std::string name;
  std::int64_t sort_order = 0;  // place among the groups of the same parent
  InheritableSettings defaults;
  std::optional<std::string> color;
  std::optional<std::string> notes;

  friend bool operator==(const Group&, const Group&) = default;

  static constexpr auto json_fields() {
    return json::record("Group", json::field("id", &Group::id), json::field("parentId", &Group::parent_id),
                        json::field("name", &Group::name), json::field("sortOrder", &Group::sort_order),
                        json::field("defaults", &Group::defaults), json::field("color", &Group::color),
                        json::field("notes", &Group::notes));
  }
};

// What the interface sends to create or change a group. The store gives a
// new group its id and sort order.
struct GroupInput {
  std::optional<Uuid> parent_id;
  std::string name;
  InheritableSettings defaults;
  std::optional<std::string> color;
  std::optional<std::string> notes;

  friend bool operator==(const GroupInput&, const GroupInput&) = default;

  static constexpr auto json_fields() {
    using G = GroupInput;
    return json::record("GroupInput", json::field("parentId", &G::parent_id), json::field("name", &G::name),
                        json::field("defaults", &G::defaults), json::field("color", &G::color),
                        json::field("notes", &G::notes));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::Group>;
extern template struct qor::json::Codec<qor::GroupInput>;
