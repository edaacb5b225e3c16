#pragma once

// How a host's effective login settings come about: each of username,
// credential, jump host and profile is the host's own setting, else that of
// the nearest group up its chain that sets it. A jump host that names the
// host itself is dropped.

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"

namespace qor {

// A group chain is read at most this many groups deep; a longer chain is
// taken for a loop ("group cycle detected").
inline constexpr std::size_t kMaxGroupChain = 10000;

// The view before any group is read: the host's own values, no sources.
EffectiveHost effective_start(Host host);
// Fills each value still unset from the group's defaults, noting the group.
void take_group_defaults(EffectiveHost& view, const Group& group);
// The last step: a jump host equal to the host itself is dropped with its
// source.
void finish_effective(EffectiveHost& view);

// Reads one group by id; fails when it cannot.
using GroupReader = std::function<tl::expected<Group, CoreError>(const Uuid&)>;

// The effective view of one host, saved or not, whose group chain is read
// group by group through `read_group`, nearest first. Fails with the
// reader's error, or when the chain does not end within kMaxGroupChain
// groups.
tl::expected<EffectiveHost, CoreError> resolve_effective_host(Host host, const GroupReader& read_group);

// The effective view of every host of a loaded tree, in the tree's host
// order, without reading anything else: each group chain is resolved once
// and shared by the hosts below it. Fails like the one-host resolution
// would for the first host whose chain is broken (a missing group, or a
// chain that does not end within kMaxGroupChain groups).
tl::expected<std::vector<EffectiveHost>, CoreError> resolve_effective_hosts(const Tree& tree);

}  // namespace qor
