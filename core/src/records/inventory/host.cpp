#include "qor/inventory/host.hpp"

#include <unordered_set>

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::Host>;
template struct qor::json::Codec<qor::EffectiveHost>;
template struct qor::json::Codec<qor::Tree>;

namespace qor {

HostInput input_of(const Host& host) {
  HostInput input;
  input.group_id = host.group_id;
  input.name = host.name;
  input.address = host.address;
  input.port = host.port;
  input.overrides = host.overrides;
  input.tags = host.tags;
  input.color = host.color;
  input.icon = host.icon;
  input.start_directory = host.start_directory;
  input.monitoring = host.monitoring;
  input.service_links = host.service_links;
  input.notes = host.notes;
  input.monitor_account_id = host.monitor_account_id;
  return input;
}

std::vector<Uuid> collect_subtree(const Tree& tree, const Uuid& group_id) {
  std::vector<Uuid> groups{group_id};
  std::unordered_set<Uuid> seen{group_id};
  for (std::size_t next = 0; next < groups.size(); ++next) {
    for (const Group& group : tree.groups) {
      if (group.parent_id == groups[next] && seen.insert(group.id).second) groups.push_back(group.id);
    }
  }
  std::vector<Uuid> hosts;
  for (const Host& host : tree.hosts) {
    if (host.group_id && seen.count(*host.group_id) != 0) hosts.push_back(host.id);
  }
  return hosts;
}

}  // namespace qor
