#pragma once

// Update settings through the group tree: a snapshot of the tree, every
// node's own settings and every host's state (three queries), the walk up
// the groups, the merge that resolves each setting on its own, the checks a
// stored setting passes, and the one-line text of a window.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/inventory/host.hpp"
#include "qor/updates/update_rows.hpp"

namespace qor {

struct UpdateContext {
  Tree tree;
  std::unordered_map<Uuid, const Group*> groups;
  std::unordered_map<Uuid, const Host*> hosts;
  UpdateSettingsMap settings;
  UpdateStates states;

  UpdateContext() = default;
  UpdateContext(const UpdateContext&) = delete;
  UpdateContext& operator=(const UpdateContext&) = delete;
  UpdateContext(UpdateContext&&) = default;
  UpdateContext& operator=(UpdateContext&&) = default;
};

// Blocks on the store.
UpdateResult<UpdateContext> load_update_context(Store& store);

UpdateSettings own_update_settings(const UpdateContext& context, const NodeRef& node);
// Nearest group first; a loop or a parent that is gone ends the walk.
std::vector<std::pair<Uuid, UpdateSettings>> group_settings_chain(const UpdateContext& context,
                                                                  std::optional<Uuid> start);
EffectiveUpdateSettings merge_update_settings(const UpdateSettings& own,
                                              const std::vector<std::pair<Uuid, UpdateSettings>>& chain);
// The group a node inherits from first: a host's group, a group's parent.
std::optional<Uuid> start_group(const UpdateContext& context, const NodeRef& node);
EffectiveUpdateSettings resolve_update_settings(const UpdateContext& context, const NodeRef& node);
HostUpdateState update_state_of(const UpdateContext& context, const Uuid& host_id);

// The normalised settings (days sorted and once each, the health check
// trimmed, `rolling` dropped for a host), or the reason they are refused.
tl::expected<UpdateSettings, std::string> validate_update_settings(UpdateSettings settings, bool is_group);

// "Mon–Fri 22:00–02:00", "Every day 02:00–04:00", "No window".
std::string describe_window(const std::optional<MaintenanceWindow>& window);

}  // namespace qor
