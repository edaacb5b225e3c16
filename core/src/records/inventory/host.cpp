#include "qor/inventory/host.hpp"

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

}  // namespace qor
