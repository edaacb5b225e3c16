// The host update requests: the settings of a node with where each comes
// from, and the pending packages of hosts.

#include <utility>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/events.hpp"
#include "qor/health/health_state.hpp"
#include "qor/json/value.hpp"
#include "qor/module/module_context.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_overview.hpp"
#include "qor/updates/updates_requests.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace qor {
namespace methods {
namespace {

tl::expected<void, CoreError> check_node(const UpdateContext& context, const NodeRef& node) {
  if (node.is_host() ? !context.hosts.contains(node.id) : !context.groups.contains(node.id)) {
    return tl::unexpected(CoreError::not_found(node.is_host() ? "host" : "group"));
  }
  return {};
}

UpdateSettingsView settings_view(const UpdateContext& context, const NodeRef& node) {
  return UpdateSettingsView{node, own_update_settings(context, node), resolve_update_settings(context, node),
                            merge_update_settings(UpdateSettings{},
                                                  group_settings_chain(context, start_group(context, node)))};
}

std::string settings_change_summary(const UpdateContext& context, const NodeRef& node,
                                    const EffectiveUpdateSettings& effective) {
  static constexpr std::string_view kModes[] = {"off", "notify", "install security updates", "install all updates"};
  static constexpr std::string_view kReboots[] = {"never reboot", "reboot: notify", "reboot automatically"};
  std::string name;
  if (node.is_host()) {
    if (auto host = context.hosts.find(node.id); host != context.hosts.end()) name = host->second->name;
  } else {
    auto group = context.groups.find(node.id);
    name = "group " + (group != context.groups.end() ? group->second->name : std::string());
  }
  return "Changed update settings of " + name + ": " + std::string(kModes[static_cast<std::size_t>(effective.mode)]) +
         ", " + describe_window(effective.window) + ", " +
         std::string(kReboots[static_cast<std::size_t>(effective.reboot)]) + (effective.rolling ? ", rolling" : "");
}

Reply get_update_settings(UpdatesModule&, Store& store, api::GetUpdateSettings& fields) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  if (auto ok = check_node(*context, fields.node); !ok) return tl::unexpected(std::move(ok.error()));
  return api::Response::of(api::ResponseKind::UpdateSettings, settings_view(*context, fields.node));
}

Reply set_update_settings_request(UpdatesModule& module, Store& store, api::SetUpdateSettings& fields) {
  auto before = load_update_context(store);
  if (!before) return tl::unexpected(std::move(before.error()));
  if (auto ok = check_node(*before, fields.node); !ok) return tl::unexpected(std::move(ok.error()));
  auto settings = validate_update_settings(std::move(fields.settings), fields.node.is_group());
  if (!settings) return tl::unexpected(CoreError::invalid_input(std::move(settings.error())));
  if (auto ok = set_update_settings(store, fields.node, *settings); !ok) return tl::unexpected(std::move(ok.error()));

  auto after = load_update_context(store);
  if (!after) return tl::unexpected(std::move(after.error()));
  UpdateSettingsView view = settings_view(*after, fields.node);

  ActivityInput input(ActivityKind::UpdateSettingsChanged, settings_change_summary(*after, fields.node, view.effective));
  if (fields.node.is_host()) input.host_id = fields.node.id;
  if (auto detail = json::parse(json::to_json(*settings))) input.detail = std::move(*detail);
  module.context().log_activity(std::move(input));

  refresh_update_health(*module.ports().health, store, *after);
  module.context().publish(Event(EventKind::UpdateSettingsChanged));
  return api::Response::of(api::ResponseKind::UpdateSettings, view);
}

Reply get_pending_updates(UpdatesModule&, Store& store, api::GetPendingUpdates& fields) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  std::vector<PendingUpdatesRow> rows;
  for (const Uuid& id : fields.host_ids) {
    if (auto row = pending_updates_row(*context, id)) rows.push_back(std::move(*row));
  }
  return api::Response::of(api::ResponseKind::PendingUpdates, rows);
}

}  // namespace

void add_update_check_methods(MethodRegistry& r);
void add_update_run_methods(MethodRegistry& r);

void add_updates_methods(MethodRegistry& r) {
  add_update_check_methods(r);
  add_update_run_methods(r);
  r.add<api::GetPendingUpdates, &get_pending_updates>(kOpenStore);
  r.add<api::GetUpdateSettings, &get_update_settings>(kOpenStore);
  r.add<api::SetUpdateSettings, &set_update_settings_request>(kOpenStore);
}

}  // namespace methods
}  // namespace qor
