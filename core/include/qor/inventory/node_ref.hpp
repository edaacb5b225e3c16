#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"

namespace qor {

enum class NodeKind : std::uint8_t { Group, Host };

constexpr auto json_enum_names(NodeKind) { return std::array<std::string_view, 2>{"group", "host"}; }

// One node of the inventory tree, a group or a host. Requests name nodes
// with it and accounts name their owner with it; the kind chooses the
// owner column (`group_id` or `host_id`) wherever a row belongs to a node.
// It only names the node: nothing here checks that the node exists.
struct NodeRef {
  NodeKind kind = NodeKind::Group;
  Uuid id;

  static NodeRef group(const Uuid& id) { return NodeRef{NodeKind::Group, id}; }
  static NodeRef host(const Uuid& id) { return NodeRef{NodeKind::Host, id}; }
  bool is_host() const noexcept { return kind == NodeKind::Host; }
  bool is_group() const noexcept { return kind == NodeKind::Group; }

  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// The storage key of a node: "host:" or "group:" and the id's 36-character
// lower-case text.
std::string node_key(const NodeRef& node);
// The node of a storage key; none unless the part before the first ':' is
// "group" or "host" and the part after it is a UUID.
std::optional<NodeRef> parse_node_key(std::string_view key);

}  // namespace qor

// The JSON form is an object with `kind` first and then `id`, read in
// either key order, or the array [kind, id]. Its rules differ from the
// records' and tagged records' (the kind is an enumeration value in the
// object form and a variant identifier in the array form), so the codec is
// written out.
template <>
struct qor::json::Codec<qor::NodeRef> {
  static Status read(NodeRef& out, const Value& in, Route route);
  static Status read(NodeRef& out, TextReader& in);
  static void write(Writer& out, const NodeRef& value);
};
