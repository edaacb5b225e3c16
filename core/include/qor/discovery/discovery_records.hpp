#pragma once

// The records of network discovery: what the interface asks a scan and an
// add for, the plan, each result with its host key against the known
// hosts, the progress of a running scan, and what adding hosts made.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/inventory/host.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct DiscoveryRequest {
  Uuid scan_id;
  std::string targets;
  std::string ports;
  bool allow_public = false;
  std::optional<std::uint32_t> concurrency;

  static constexpr auto json_fields() {
    using R = DiscoveryRequest;
    return json::record("DiscoveryRequest", json::field("scanId", &R::scan_id), json::field("targets", &R::targets),
                        json::field("ports", &R::ports), json::field("allowPublic", &R::allow_public),
                        json::field("concurrency", &R::concurrency));
  }
};

struct DiscoverySelection {
  std::string address;
  std::uint16_t port = 0;
  bool trust_key = false;

  static constexpr auto json_fields() {
    using S = DiscoverySelection;
    return json::record("DiscoverySelection", json::field("address", &S::address), json::field("port", &S::port),
                        json::field("trustKey", &S::trust_key));
  }
};

// The variants hold no member initializers (see json/record.hpp).
struct DiscoveryGroupNone {
  static constexpr auto json_fields() { return json::unit_variant<DiscoveryGroupNone>("DiscoveryGroup", "none"); }
};
struct DiscoveryGroupExisting {
  Uuid group_id;
  static constexpr auto json_fields() {
    return json::variant_of("DiscoveryGroup", "existing", json::field("groupId", &DiscoveryGroupExisting::group_id));
  }
};
struct DiscoveryGroupNew {
  std::string name;
  std::optional<Uuid> parent_id;
  static constexpr auto json_fields() {
    return json::variant_of("DiscoveryGroup", "new", json::field("name", &DiscoveryGroupNew::name),
                            json::field("parentId", &DiscoveryGroupNew::parent_id));
  }
};
struct DiscoveryGroup {
  std::variant<DiscoveryGroupNone, DiscoveryGroupExisting, DiscoveryGroupNew> kind;
  static constexpr auto json_fields() { return json::tagged("DiscoveryGroup", "kind", &DiscoveryGroup::kind); }
};

enum class DiscoveryNaming : std::uint8_t { DnsShortName, Address };
constexpr auto json_enum_names(DiscoveryNaming) {
  return std::array<std::string_view, 2>{"dnsShortName", "address"};
}

struct AddDiscoveredInput {
  Uuid scan_id;
  std::vector<DiscoverySelection> hosts;
  DiscoveryGroup group;
  DiscoveryNaming naming = DiscoveryNaming::Address;
  std::optional<std::string> username;
  std::optional<Uuid> credential_id;

  static constexpr auto json_fields() {
    using I = AddDiscoveredInput;
    return json::record("AddDiscoveredInput", json::field("scanId", &I::scan_id), json::field("hosts", &I::hosts),
                        json::field("group", &I::group), json::field("naming", &I::naming),
                        json::field("username", &I::username), json::field("credentialId", &I::credential_id));
  }
};

struct DiscoveryPlan {
  std::uint32_t address_count = 0;
  std::vector<std::uint16_t> ports;
  std::uint32_t probe_count = 0;
  std::uint32_t public_count = 0;
  std::vector<std::string> public_examples;

  friend bool operator==(const DiscoveryPlan&, const DiscoveryPlan&) = default;
  static constexpr auto json_fields() {
    using P = DiscoveryPlan;
    return json::record("DiscoveryPlan", json::field("addressCount", &P::address_count), json::field("ports", &P::ports),
                        json::field("probeCount", &P::probe_count), json::field("publicCount", &P::public_count),
                        json::field("publicExamples", &P::public_examples));
  }
};

enum class KeyStatus : std::uint8_t { None, New, Trusted, Changed, KnownElsewhere };
constexpr auto json_enum_names(KeyStatus) {
  return std::array<std::string_view, 5>{"none", "new", "trusted", "changed", "knownElsewhere"};
}

struct DiscoveredHost {
  std::string address;
  std::uint16_t port = 0;
  std::optional<std::string> dns_name;
  std::optional<std::string> banner;
  std::optional<std::string> key_type;
  std::optional<std::string> fingerprint;
  std::optional<std::string> error;
  KeyStatus key_status = KeyStatus::None;
  std::vector<std::string> known_as;
  std::vector<Uuid> saved_host_ids;

  friend bool operator==(const DiscoveredHost&, const DiscoveredHost&) = default;
  static constexpr auto json_fields() {
    using D = DiscoveredHost;
    return json::record("DiscoveredHost", json::field("address", &D::address), json::field("port", &D::port),
                        json::field("dnsName", &D::dns_name), json::field("banner", &D::banner),
                        json::field("keyType", &D::key_type), json::field("fingerprint", &D::fingerprint),
                        json::field("error", &D::error), json::field("keyStatus", &D::key_status),
                        json::field("knownAs", &D::known_as), json::field("savedHostIds", &D::saved_host_ids));
  }
};

struct DiscoveryScan {
  Uuid scan_id;
  DiscoveryPlan plan;
  std::vector<DiscoveredHost> results;
  std::uint32_t probed = 0;
  bool cancelled = false;
  std::uint64_t duration_ms = 0;

  static constexpr auto json_fields() {
    using S = DiscoveryScan;
    return json::record("DiscoveryScan", json::field("scanId", &S::scan_id), json::field("plan", &S::plan),
                        json::field("results", &S::results), json::field("probed", &S::probed),
                        json::field("cancelled", &S::cancelled), json::field("durationMs", &S::duration_ms));
  }
};

struct DiscoveryProgress {
  Uuid scan_id;
  std::uint32_t probed = 0;
  std::uint32_t total = 0;
  std::vector<DiscoveredHost> found;

  static constexpr auto json_fields() {
    using P = DiscoveryProgress;
    return json::record("DiscoveryProgress", json::field("scanId", &P::scan_id), json::field("probed", &P::probed),
                        json::field("total", &P::total), json::field("found", &P::found));
  }
};

struct DiscoveryAddResult {
  std::optional<Uuid> group_id;
  std::vector<Host> hosts;
  std::uint32_t keys_trusted = 0;
  std::vector<std::string> skipped;

  static constexpr auto json_fields() {
    using A = DiscoveryAddResult;
    return json::record("DiscoveryAddResult", json::field("groupId", &A::group_id), json::field("hosts", &A::hosts),
                        json::field("keysTrusted", &A::keys_trusted), json::field("skipped", &A::skipped));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::DiscoveryRequest>;
extern template struct qor::json::Codec<qor::AddDiscoveredInput>;
extern template struct qor::json::Codec<qor::DiscoveryPlan>;
extern template struct qor::json::Codec<qor::DiscoveredHost>;
extern template struct qor::json::Codec<qor::DiscoveryScan>;
extern template struct qor::json::Codec<qor::DiscoveryProgress>;
extern template struct qor::json::Codec<qor::DiscoveryAddResult>;
