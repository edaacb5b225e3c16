#include "qor/updates/update_settings.hpp"

#include <algorithm>
#include <cstdio>

#include "qor/base/text.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor {
namespace {

constexpr std::size_t kMaxChainGroups = 1001;
constexpr std::uint32_t kLastMinute = 1439;
constexpr std::size_t kMaxHealthCheckBytes = 4096;

// One setting: own first, then the nearest group that sets it, then the
// default; the source says which.
template <class T, class Member>
std::pair<T, SettingFrom> pick(const UpdateSettings& own, const std::vector<std::pair<Uuid, UpdateSettings>>& chain,
                               Member member, T fallback) {
  if (const auto& value = own.*member) return {*value, SettingFrom{SettingFromOwn{}}};
  for (const auto& [id, settings] : chain) {
    if (const auto& value = settings.*member) return {*value, SettingFrom{SettingFromGroup{id}}};
  }
  return {std::move(fallback), SettingFrom{SettingFromDefault{}}};
}

std::string clock_text(std::uint32_t minute) {
  // Room for any 32-bit count of minutes, not only those of one day.
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u", minute / 60, minute % 60);
  return text;
}

}  // namespace

UpdateResult<UpdateContext> load_update_context(Store& store) {
  UpdateContext context;
  auto tree = load_tree(store);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  context.tree = std::move(*tree);
  for (const Group& group : context.tree.groups) context.groups.emplace(group.id, &group);
  for (const Host& host : context.tree.hosts) context.hosts.emplace(host.id, &host);
  auto settings = all_update_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  context.settings = std::move(*settings);
  auto states = all_update_states(store);
  if (!states) return tl::unexpected(std::move(states.error()));
  context.states = std::move(*states);
  return context;
}

UpdateSettings own_update_settings(const UpdateContext& context, const NodeRef& node) {
  auto found = context.settings.find(node);
  return found == context.settings.end() ? UpdateSettings{} : found->second;
}

std::vector<std::pair<Uuid, UpdateSettings>> group_settings_chain(const UpdateContext& context,
                                                                  std::optional<Uuid> start) {
  std::vector<std::pair<Uuid, UpdateSettings>> chain;
  while (start && chain.size() < kMaxChainGroups) {
    const Uuid id = *start;
    if (std::any_of(chain.begin(), chain.end(), [&](const auto& link) { return link.first == id; })) break;
    chain.emplace_back(id, own_update_settings(context, NodeRef::group(id)));
    auto group = context.groups.find(id);
    if (group == context.groups.end()) break;
    start = group->second->parent_id;
  }
  return chain;
}

EffectiveUpdateSettings merge_update_settings(const UpdateSettings& own,
                                              const std::vector<std::pair<Uuid, UpdateSettings>>& chain) {
  EffectiveUpdateSettings out;
  std::tie(out.mode, out.from.mode) = pick(own, chain, &UpdateSettings::mode, UpdateMode::Notify);
  std::tie(out.check_interval_hours, out.from.check_interval_hours) =
      pick(own, chain, &UpdateSettings::check_interval_hours, kDefaultCheckIntervalHours);
  std::optional<MaintenanceWindow> window;
  std::tie(window, out.from.window) =
      pick(own, chain, &UpdateSettings::window, std::optional<MaintenanceWindow>());
  if (window && !window->days.empty()) out.window = std::move(window);
  std::tie(out.reboot, out.from.reboot) = pick(own, chain, &UpdateSettings::reboot, RebootPolicy::Notify);
  std::tie(out.reboot_timeout_mins, out.from.reboot_timeout_mins) =
      pick(own, chain, &UpdateSettings::reboot_timeout_mins, kDefaultRebootTimeoutMins);
  std::optional<std::string> check;
  std::tie(check, out.from.health_check) = pick(own, chain, &UpdateSettings::health_check, std::optional<std::string>());
  if (check && !trim_white_space(*check).empty()) out.health_check = std::move(check);
  std::tie(out.rolling, out.from.rolling) = pick(own, chain, &UpdateSettings::rolling, false);
  return out;
}

std::optional<Uuid> start_group(const UpdateContext& context, const NodeRef& node) {
  if (node.is_host()) {
    auto host = context.hosts.find(node.id);
    return host == context.hosts.end() ? std::nullopt : host->second->group_id;
  }
  auto group = context.groups.find(node.id);
  return group == context.groups.end() ? std::nullopt : group->second->parent_id;
}

EffectiveUpdateSettings resolve_update_settings(const UpdateContext& context, const NodeRef& node) {
  return merge_update_settings(own_update_settings(context, node),
                               group_settings_chain(context, start_group(context, node)));
}

HostUpdateState update_state_of(const UpdateContext& context, const Uuid& host_id) {
  auto found = context.states.find(host_id);
  return found == context.states.end() ? HostUpdateState{} : found->second;
}

tl::expected<UpdateSettings, std::string> validate_update_settings(UpdateSettings settings, bool is_group) {
  if (auto hours = settings.check_interval_hours; hours && (*hours < 1 || *hours > 168)) {
    return tl::unexpected(std::string("check every 1 to 168 hours"));
  }
  if (auto mins = settings.reboot_timeout_mins; mins && (*mins < 1 || *mins > 120)) {
    return tl::unexpected(std::string("allow 1 to 120 minutes for a host to come back"));
  }
  if (auto& window = settings.window) {
    if (window->start_minute > kLastMinute || window->end_minute > kLastMinute) {
      return tl::unexpected(std::string("window times must be between 00:00 and 23:59"));
    }
    std::sort(window->days.begin(), window->days.end());
    window->days.erase(std::unique(window->days.begin(), window->days.end()), window->days.end());
  }
  if (auto& check = settings.health_check) {
    check = std::string(trim_white_space(*check));
    if (check->size() > kMaxHealthCheckBytes) return tl::unexpected(std::string("the health check command is too long"));
    if (check->find('\0') != std::string::npos) {
      return tl::unexpected(std::string("the health check command contains a NUL character"));
    }
  }
  if (!is_group) settings.rolling.reset();
  return settings;
}

std::string describe_window(const std::optional<MaintenanceWindow>& window) {
  if (!window || window->days.empty()) return "No window";
  static constexpr std::string_view kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::vector<Weekday> days = window->days;
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  const auto name = [&](Weekday day) { return std::string(kNames[static_cast<std::size_t>(day)]); };
  const bool run = days.size() >= 3 && static_cast<std::size_t>(days.back()) - static_cast<std::size_t>(days.front()) ==
                                           days.size() - 1;
  std::string text;
  if (days.size() == 7) {
    text = "Every day";
  } else if (run) {
    text = name(days.front()) + "\u2013" + name(days.back());
  } else {
    for (std::size_t i = 0; i < days.size(); ++i) text += (i ? ", " : "") + name(days[i]);
  }
  return text + " " + clock_text(window->start_minute) + "\u2013" + clock_text(window->end_minute);
}

}  // namespace qor
