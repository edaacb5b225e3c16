// Adding hosts from a kept scan: each chosen result judged again against
// the store as it is now, the group, the hosts and the trusted keys.

#include "discovery/add_hosts.hpp"

#include <algorithm>

#include "qor/base/text.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

struct Accepted {
  DiscoveredHost host;
  const ProbeResult* result;
  bool trust_key;
};

std::string selection_label(const DiscoverySelection& selection) {
  if (selection.port == 22) return selection.address;
  return "[" + selection.address + "]:" + std::to_string(selection.port);
}

std::optional<IpAddress> selection_address(std::string_view text) {
  text = trim_white_space(text);
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  return parse_ip_address(text);
}

}  // namespace

tl::expected<DiscoveryAddOutcome, CoreError> add_discovered_hosts(Store& store, const AddDiscoveredInput& input,
                                                                  const std::vector<ProbeResult>& kept) {
  if (input.hosts.empty()) return tl::unexpected(CoreError::invalid_input("Choose at least one host to add."));
  auto saved = list_hosts(store);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  auto known = known_host_summaries(store);
  if (!known) return tl::unexpected(std::move(known.error()));

  DiscoveryAddOutcome outcome;
  DiscoveryAddResult& reply = outcome.result;
  std::vector<Accepted> accepted;
  for (const DiscoverySelection& selection : input.hosts) {
    const std::string label = selection_label(selection);
    const auto address = selection_address(selection.address);
    const ProbeResult* match = nullptr;
    if (address) {
      for (const ProbeResult& result : kept) {
        if (result.address == *address && result.port == selection.port) match = &result;
      }
    }
    if (!match) {
      reply.skipped.push_back(label + ": not found by this scan");
      continue;
    }
    const bool chosen_before = std::any_of(accepted.begin(), accepted.end(), [&](const Accepted& a) {
      return a.result->address == match->address && a.result->port == match->port;
    });
    if (chosen_before) continue;
    DiscoveredHost host = discovery_key_status(*match, *saved, *known);
    if (!host.saved_host_ids.empty()) {
      reply.skipped.push_back(label + ": already saved");
    } else if (!host.banner) {
      reply.skipped.push_back(label + ": not an SSH server");
    } else {
      accepted.push_back(Accepted{std::move(host), match, selection.trust_key});
    }
  }
  if (accepted.empty()) {
    std::string reasons;
    for (const std::string& reason : reply.skipped) reasons += (reasons.empty() ? "" : "; ") + reason;
    return tl::unexpected(CoreError::invalid_input("None of the chosen results can be added (" + reasons + ")."));
  }

  std::optional<std::string> username;
  if (input.username && !trim_white_space(*input.username).empty()) {
    username = std::string(trim_white_space(*input.username));
  }
  if (input.credential_id) {
    if (auto credential = get_credential(store, *input.credential_id); !credential) {
      return tl::unexpected(std::move(credential.error()));
    }
  }
  InheritableSettings own{username, input.credential_id, std::nullopt, std::nullopt};
  if (const auto* existing = std::get_if<DiscoveryGroupExisting>(&input.group.kind)) {
    auto group = get_group(store, existing->group_id);
    if (!group) return tl::unexpected(std::move(group.error()));
    reply.group_id = group->id;
    outcome.group_name = group->name;
  } else if (const auto* made = std::get_if<DiscoveryGroupNew>(&input.group.kind)) {
    if (made->parent_id) {
      if (auto parent = get_group(store, *made->parent_id); !parent) return tl::unexpected(std::move(parent.error()));
    }
    GroupInput group_input;
    group_input.name = std::string(trim_white_space(made->name));
    group_input.parent_id = made->parent_id;
    group_input.defaults = own;
    auto group = create_group(store, group_input);
    if (!group) return tl::unexpected(std::move(group.error()));
    reply.group_id = group->id;
    outcome.group_name = group->name;
    outcome.group_created = true;
    // The hosts inherit the login from their new group.
    own = InheritableSettings{};
  }

  // From here on every step writes: a failure keeps what was written and
  // says so in the outcome, so the caller still tells the interface.
  for (const Accepted& chosen : accepted) {
    const std::size_t same_address = static_cast<std::size_t>(std::count_if(
        accepted.begin(), accepted.end(), [&](const Accepted& a) { return a.result->address == chosen.result->address; }));
    HostInput host_input;
    host_input.group_id = reply.group_id;
    host_input.name = discovered_host_name(chosen.host.address, chosen.host.port, chosen.host.dns_name, input.naming,
                                           same_address);
    host_input.address = chosen.host.address;
    host_input.port = chosen.host.port;
    host_input.overrides = own;
    auto host = create_host(store, host_input);
    if (!host) {
      outcome.error = std::move(host.error());
      return outcome;
    }
    reply.hosts.push_back(std::move(*host));
    if (chosen.trust_key && chosen.result->key && chosen.host.fingerprint) {
      const std::string pattern = host_pattern(chosen.host.address, chosen.host.port);
      if (chosen.host.key_status == KeyStatus::New || chosen.host.key_status == KeyStatus::KnownElsewhere) {
        auto saved_key = save_known_host(store, pattern, chosen.result->key->type, *chosen.host.fingerprint,
                                         chosen.result->key->public_key, "discovery");
        if (!saved_key) {
          outcome.error = std::move(saved_key.error());
          return outcome;
        }
        ++reply.keys_trusted;
      } else if (chosen.host.key_status == KeyStatus::Changed) {
        reply.skipped.push_back(pattern +
                                ": the host key differs from the one on record, so it was not trusted; the first "
                                "connection will ask");
      }
    }
  }
  return outcome;
}

}  // namespace qor
