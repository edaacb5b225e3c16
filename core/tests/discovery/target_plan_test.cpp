// The scan planner: the texts users type, the plans they give, and every
// sentence of refusal as the interface shows it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/discovery/scan.hpp"
#include "qor/discovery/target_plan.hpp"

namespace qor {
namespace {

using Ports = std::vector<std::uint16_t>;

struct PlanCase {
  std::string name;
  std::string targets;
  std::string ports;
  // The refusal, or empty for a plan with these counts.
  std::string refusal;
  std::size_t addresses = 0;
  Ports port_list = {};
};

class Planner : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Planner, PlansOrRefuses) {
  const PlanCase& c = GetParam();
  auto plan = plan_discovery_targets(c.targets, c.ports);
  if (!c.refusal.empty()) {
    ASSERT_FALSE(plan) << c.targets;
    EXPECT_EQ(plan.error(), c.refusal);
    return;
  }
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->addresses.size(), c.addresses);
  if (!c.port_list.empty()) {
    EXPECT_EQ(plan->ports, c.port_list);
  }
}

const std::string kNotPort = "is not a port (1\xE2\x80\x93" "65535).";
const std::string k32 = "A scan checks at most 32 ports.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Planner,
    ::testing::Values(
        PlanCase{"BlankPortsAre22", "10.0.0.1", "  ", "", 1, {22}},
        PlanCase{"PortsSortedOnce", "10.0.0.1", "2222 22,22", "", 1, {22, 2222}},
        PlanCase{"PlusPort", "10.0.0.1", "+22", "", 1, {22}},
        PlanCase{"ThirtyTwoPorts", "10.0.0.1", "1-32", "", 1, {}},
        PlanCase{"ThirtyThreePorts", "10.0.0.1", "1-33", k32},
        PlanCase{"RangeThenOneMore", "10.0.0.1", "1-32 40", k32},
        PlanCase{"OverlappingRangesCountWhole", "10.0.0.1", "1-20;10-25", k32},
        PlanCase{"PortRangeBackwards", "10.0.0.1", "30-20", "The port range 30-20 runs backwards."},
        PlanCase{"PortZero", "10.0.0.1", "0", "\"0\" " + kNotPort},
        PlanCase{"RangeWithoutEnd", "10.0.0.1", "22-", "\"\" " + kNotPort},
        PlanCase{"PortsWinOverTargets", "nonsense", "x", "\"x\" " + kNotPort},
        PlanCase{"Block24", "10.0.70.0/24", "", "", 254},
        PlanCase{"Block31", "10.0.70.0/31", "", "", 2},
        PlanCase{"Block32", "10.0.70.7/32", "", "", 1},
        PlanCase{"BlockHostBitsCleared", "10.0.70.9/24 10.0.70.0/24", "", "", 254},
        PlanCase{"ShortRange", "10.0.70.10-60", "", "", 51},
        PlanCase{"FullRange", "10.0.70.10-10.0.70.60", "", "", 51},
        PlanCase{"RangeAcrossOctets", "10.0.0.250-10.0.1.5", "", "", 12},
        PlanCase{"RangeOfOne", "10.0.0.7-7", "", "", 1},
        PlanCase{"RangeBackwards", "10.0.70.10-5", "", "The range 10.0.70.10-5 runs backwards."},
        PlanCase{"RangeEndTooLarge", "10.0.70.10-256", "",
                 "\"10.0.70.10-256\" is not a range like 10.0.70.10-10.0.70.60."},
        PlanCase{"BlockOverBudget", "10.0.70.0/24", "1-32",
                 "10.0.70.0/24 has 254 addresses; with these ports a scan covers at most 128. Use a smaller range."},
        PlanCase{"SameBlockTwiceFits", "10.0.0.0/21,10.0.0.0/21", "22", "", 2046},
        PlanCase{"Block19TooLarge", "10.0.0.0/19", "22",
                 "10.0.0.0/19 has 8190 addresses; with these ports a scan covers at most 4096. Use a smaller range."},
        PlanCase{"EverythingRefusedWithoutEnumerating", "0.0.0.0/0", "",
                 "0.0.0.0/0 has 4294967294 addresses; with these ports a scan covers at most 4096. Use a smaller "
                 "range."},
        PlanCase{"BadPrefixLength", "10.0.0.0/33", "", "\"10.0.0.0/33\" has no valid prefix length (0\xE2\x80\x93" "32)."},
        PlanCase{"BadBlock", "10.0.0/24", "", "\"10.0.0/24\" is not an address block like 10.0.70.0/24."},
        PlanCase{"Multicast", "224.0.0.1", "", "224.0.0.1 is not a host address."},
        PlanCase{"ZeroNetwork", "0.1.2.3", "", "0.1.2.3 is not a host address."},
        PlanCase{"OnlySkippedAddresses", "224.0.0.0/30", "", "Enter the addresses to scan."},
        PlanCase{"NothingAtAll", " \n ", "", "Enter the addresses to scan."},
        PlanCase{"RangeSkipsMulticast", "223.255.255.254-224.0.0.1", "", "", 2},
        PlanCase{"Ipv6Multicast", "ff02::1", "", "ff02::1 is not a host address."},
        PlanCase{"Ipv6Unspecified", "::", "", ":: is not a host address."},
        PlanCase{"BracketedLoopback", "[::1]", "", "", 1},
        PlanCase{"Ipv6Block", "fe80::/64", "", "IPv6 blocks are not supported; enter single IPv6 addresses."},
        PlanCase{"Ipv6Range", "fe80::1-fe80::9", "", "IPv6 ranges are not supported; enter single IPv6 addresses."},
        PlanCase{"ZoneSuffix", "fe80::1%eth0", "", "\"fe80::1%eth0\" is not an IP address, range or block."},
        PlanCase{"AddressWithPort", "10.0.0.1:22", "", "\"10.0.0.1:22\" is not an IP address, range or block."},
        PlanCase{"LeadingZero", "10.0.0.01", "", "\"10.0.0.01\" is not an IP address, range or block."},
        PlanCase{"HostNameWithDash", "web-01", "", "\"web-01\" is not a range like 10.0.70.10-10.0.70.60."},
        PlanCase{"HostName", "db.lan", "", "\"db.lan\" is not an IP address, range or block."},
        PlanCase{"SecondRangePassesTheLimit", "10.0.0.1", "1-32 33-1500",
                 "A scan checks at most 32 ports."}),
    [](const auto& info) { return info.param.name; });

TEST(PlannerBudget, SingleAddressesCountToo) {
  // 32 ports leave 128 addresses: a block of 126 and three singles pass the
  // block's check, and the third single tips the set over.
  auto plan = parse_address_targets("10.0.0.0/25 10.1.0.1 10.1.0.2 10.1.0.3", 128);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "That is more than 128 addresses; a scan covers at most 4096 addresses \xC3\x97 ports.");
}

TEST(PlannerOrder, AddressesAscendingIpv4First) {
  auto plan = plan_discovery_targets("10.0.0.10, 10.0.0.2;\n::1 10.0.0.2", "");
  ASSERT_TRUE(plan) << plan.error();
  std::vector<std::string> texts;
  for (const IpAddress& address : plan->addresses) texts.push_back(ip_address_text(address));
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.2", "10.0.0.10", "::1"}));
}

TEST(PlannerSummary, PublicAddressesCountedAndShown) {
  auto plan = plan_discovery_targets("8.8.8.8 10.0.0.1 ::ffff:10.0.0.1 100.64.0.1 2001:db8::1 fd00::1", "22 2222");
  ASSERT_TRUE(plan) << plan.error();
  const DiscoveryPlan summary = summarize_discovery_plan(*plan);
  EXPECT_EQ(summary.address_count, 6u);
  EXPECT_EQ(summary.probe_count, 12u);
  EXPECT_EQ(summary.ports, (Ports{22, 2222}));
  EXPECT_EQ(summary.public_count, 2u);
  EXPECT_EQ(summary.public_examples, (std::vector<std::string>{"8.8.8.8", "2001:db8::1"}));
}

TEST(ScanTexts, ScopeAndPorts) {
  EXPECT_EQ(compact_port_list({22}), "22");
  EXPECT_EQ(compact_port_list({22, 23}), "22, 23");
  EXPECT_EQ(compact_port_list({22, 23, 24}), "22-24");
  EXPECT_EQ(compact_port_list({22, 80, 81, 443, 444, 445}), "22, 80, 81, 443-445");
  EXPECT_EQ(normalize_discovery_text("  10.0.0.1\n\t10.0.0.2  "), "10.0.0.1 10.0.0.2");
  const std::string long_text(90, 'a');
  EXPECT_EQ(normalize_discovery_text(long_text), std::string(79, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(normalize_discovery_text(std::string(80, 'a')), std::string(80, 'a'));
}

}  // namespace
}  // namespace qor
