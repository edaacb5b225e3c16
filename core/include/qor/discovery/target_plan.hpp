#pragma once

// The plan of a network scan: the addresses and ports two texts the user
// typed name, within the limits that keep a scan small (32 ports, 4,096
// probes), and its summary with the addresses outside private ranges.
// Every refusal is a sentence for the user, shown as it is.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/discovery/discovery_records.hpp"

namespace qor {

// An IPv4 or IPv6 address; IPv4 addresses order before IPv6 ones, each by
// value.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4(std::uint32_t value);
  std::uint32_t v4_value() const;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

// Dotted decimal (no leading zeros) or an IPv6 text form without a zone;
// the whole text must be the address.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// Dotted decimal, or the RFC 5952 form of an IPv6 address.
std::string ip_address_text(const IpAddress& address);
bool is_private_address(const IpAddress& address);

inline constexpr std::size_t kMaxScanPorts = 32;
inline constexpr std::size_t kMaxScanProbes = 4096;

struct TargetPlan {
  std::vector<IpAddress> addresses;  // ascending, never empty
  std::vector<std::uint16_t> ports;  // ascending, 1 to 32 of them
};

tl::expected<std::vector<std::uint16_t>, std::string> parse_port_list(std::string_view text);
tl::expected<std::vector<IpAddress>, std::string> parse_address_targets(std::string_view text, std::size_t budget);
// The ports are read first, so their sentence wins when both texts are wrong.
tl::expected<TargetPlan, std::string> plan_discovery_targets(std::string_view targets, std::string_view ports);
DiscoveryPlan summarize_discovery_plan(const TargetPlan& plan);

}  // namespace qor
