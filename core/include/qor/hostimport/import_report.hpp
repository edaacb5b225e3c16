#pragma once

// What an import did: counts of what it created and one sentence for each
// thing it left out, in the order it met them.

#include <cstdint>
#include <string>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct ImportReport {
  std::uint32_t groups_created = 0;
  std::uint32_t hosts_created = 0;
  std::uint32_t credentials_created = 0;
  std::uint32_t known_hosts_added = 0;
  std::vector<std::string> skipped;

  friend bool operator==(const ImportReport&, const ImportReport&) = default;

  static constexpr auto json_fields() {
    return json::record("ImportReport", json::field("groupsCreated", &ImportReport::groups_created),
                        json::field("hostsCreated", &ImportReport::hosts_created),
                        json::field("credentialsCreated", &ImportReport::credentials_created),
                        json::field("knownHostsAdded", &ImportReport::known_hosts_added),
                        json::field("skipped", &ImportReport::skipped));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::ImportReport>;
