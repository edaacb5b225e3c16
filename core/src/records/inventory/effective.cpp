#include "qor/inventory/effective.hpp"

#include <optional>
#include <unordered_map>
#include <utility>

namespace qor {
namespace {

tl::unexpected<CoreError> effective_group_cycle() { return tl::unexpected(CoreError::internal("group cycle detected")); }

template <class T>
void take_from_group(std::optional<T>& value, std::optional<Uuid>& from, const std::optional<T>& group_value, const Uuid& group) {
  if (value || !group_value) return;
  value = group_value;
  from = group;
}

template <class T>
void inherit_one(std::optional<T>& value, std::optional<Uuid>& from, const std::optional<T>& up_value,
                 const std::optional<Uuid>& up_from) {
  if (value) return;
  value = up_value;
  from = up_from;
}

// Fills what is still unset from an already merged view further up.
void inherit(EffectiveHost& view, const EffectiveHost& up) {
  inherit_one(view.username, view.username_from, up.username, up.username_from);
  inherit_one(view.credential_id, view.credential_from, up.credential_id, up.credential_from);
  inherit_one(view.jump_host_id, view.jump_host_from, up.jump_host_id, up.jump_host_from);
  inherit_one(view.profile_id, view.profile_from, up.profile_id, up.profile_from);
}

// The merged defaults of a group and everything above it: what a host in
// that group inherits, with the group each value came from.
struct ChainDefaults {
  EffectiveHost partial;   // only the eight inherited fields are used
  std::size_t length = 0;  // groups read to walk the chain to its top
};

class ChainResolver {
 public:
  explicit ChainResolver(const std::vector<Group>& groups) {
    by_id_.reserve(groups.size());
    for (const Group& group : groups) by_id_.emplace(group.id, &group);
  }

  tl::expected<const ChainDefaults*, CoreError> resolve(const Uuid& start) {
    if (auto known = memo_.find(start); known != memo_.end()) return &known->second;
    // Walk up to the first resolved group or the top, as a host's walk reads
    // them; a loop keeps walking until the limit, as it does there.
    std::vector<const Group*> chain;
    std::optional<Uuid> current = start;
    const ChainDefaults* base = nullptr;
    while (current) {
      if (auto known = memo_.find(*current); known != memo_.end()) {
        base = &known->second;
        break;
      }
      if (chain.size() == kMaxGroupChain) return effective_group_cycle();
      auto found = by_id_.find(*current);
      if (found == by_id_.end()) return tl::unexpected(CoreError::not_found("group " + current->to_string()));
      chain.push_back(found->second);
      current = found->second->parent_id;
    }
    // Nearest group wins: resolve from the top of the walked part down.
    const ChainDefaults* below = base;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Group& group = **it;
      ChainDefaults merged;
      merged.length = 1 + (below != nullptr ? below->length : 0);
      if (merged.length > kMaxGroupChain) return effective_group_cycle();
      take_group_defaults(merged.partial, group);
      if (below != nullptr) inherit(merged.partial, below->partial);
      below = &memo_.insert_or_assign(group.id, std::move(merged)).first->second;
    }
    return below;
  }

 private:
  std::unordered_map<Uuid, const Group*> by_id_;
  std::unordered_map<Uuid, ChainDefaults> memo_;
};

}  // namespace

EffectiveHost effective_start(Host host) {
  EffectiveHost view;
  view.username = host.overrides.username;
  view.credential_id = host.overrides.credential_id;
  view.jump_host_id = host.overrides.jump_host_id;
  view.profile_id = host.overrides.profile_id;
  view.host = std::move(host);
  return view;
}

void take_group_defaults(EffectiveHost& view, const Group& group) {
  const InheritableSettings& d = group.defaults;
  take_from_group(view.username, view.username_from, d.username, group.id);
  take_from_group(view.credential_id, view.credential_from, d.credential_id, group.id);
  take_from_group(view.jump_host_id, view.jump_host_from, d.jump_host_id, group.id);
  take_from_group(view.profile_id, view.profile_from, d.profile_id, group.id);
}

void finish_effective(EffectiveHost& view) {
  if (view.jump_host_id && *view.jump_host_id == view.host.id) {
    view.jump_host_id.reset();
    view.jump_host_from.reset();
  }
}

tl::expected<EffectiveHost, CoreError> resolve_effective_host(Host host, const GroupReader& read_group) {
  EffectiveHost view = effective_start(std::move(host));
  std::optional<Uuid> current = view.host.group_id;
  for (std::size_t read = 0; current; ++read) {
    if (read == kMaxGroupChain) return effective_group_cycle();
    auto group = read_group(*current);
    if (!group) return tl::unexpected(std::move(group.error()));
    take_group_defaults(view, *group);
    current = group->parent_id;
  }
  finish_effective(view);
  return view;
}

tl::expected<std::vector<EffectiveHost>, CoreError> resolve_effective_hosts(const Tree& tree) {
  ChainResolver chains(tree.groups);
  std::vector<EffectiveHost> out;
  out.reserve(tree.hosts.size());
  for (const Host& host : tree.hosts) {
    EffectiveHost view = effective_start(host);
    if (host.group_id) {
      auto chain = chains.resolve(*host.group_id);
      if (!chain) return tl::unexpected(std::move(chain.error()));
      inherit(view, (*chain)->partial);
    }
    finish_effective(view);
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace qor
