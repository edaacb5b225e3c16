#pragma once

// The per-node session logging switches.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "qor/base/uuid.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/session/session_log_settings.hpp"
#include "qor/store/store.hpp"

namespace qor {

// A node without a row inherits the switch of the nearest group above it.
struct NodeRefHash {
  std::size_t operator()(const NodeRef& node) const noexcept {
    return std::hash<Uuid>{}(node.id) ^ static_cast<std::size_t>(node.kind);
  }
};
using SessionLoggingMap = std::unordered_map<NodeRef, bool, NodeRefHash>;
// On or off stores the node's own switch; none removes it. Nothing checks
// that the node exists.
Store::Status set_session_logging(Store& store, const NodeRef& node, std::optional<bool> enabled);
// Every readable switch; rows whose key does not read are left out.
Store::Result<SessionLoggingMap> session_logging_map(Store& store);
// Fails only when the node itself cannot be read; trouble further up the
// chain (a missing group, a loop) only ends the inheritance.
Store::Result<SessionLoggingStatus> session_logging_for(Store& store, const NodeRef& node);
// Removes switches of nodes that are gone and rows whose key does not
// read. Returns the count removed.
Store::Result<std::uint64_t> prune_session_logging(Store& store, const std::unordered_set<Uuid>& host_ids,
                                                   const std::unordered_set<Uuid>& group_ids);

}  // namespace qor
