// The probes' text as hosts write it: the POSIX block parser on recorded
// answers of Linux and FreeBSD hosts, the Windows block parser, and the
// framing of start-up lines and blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/base/text.hpp"
#include "qor/probes/probe_text.hpp"
#include "qor/probes/windows_probe.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const MonoTime kT0{std::chrono::seconds(1000)};

// A Linux answer recorded from a real host (between "t" and "__end__").
Lines linux_block(const std::string& cpu, const std::string& eth0_rx, const std::string& eth0_tx) {
  return {"up 22614.39 62451.37",
          "st cpu  " + cpu,
          "la 20.56 13.96 8.38 24/312 14015",
          "mi MemTotal:       24682080 kB",
          "mi MemFree:          652200 kB",
          "mi MemAvailable:    8620788 kB",
          "mi Buffers:          193796 kB",
          "mi Cached:          7798496 kB",
          "mi SwapTotal:        1048572 kB",
          "mi SwapFree:          524288 kB",
          "df Filesystem              1024-blocks     Used Available Capacity Mounted on",
          "df devtmpfs                   12332120        0  12332120       0% /dev",
          "df tmpfs                      24682080        0  24682080       0% /dev/shm",
          "df /dev/vda                  264212084 54467540  45869648      55% /",
          "df /dev/vdb                     100000    95000      5000      95% /srv/my data",
          "df overlay                      100000    99000      1000      99% /var/lib/docker/overlay2/x/merged",
          "nd Inter-|   Receive                                                |  Transmit",
          "nd  face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
          "carrier compressed",
          "nd     lo: 35689294445 6284458    0    0    0     0          0         0 35689294445 6284458    0    0    0 "
          "    0       0          0",
          "nd   eth0: " + eth0_rx + "   54016    0    0    0     0          0         0  " + eth0_tx +
              "   38959    0    0    0     0       0          0",
          "sv systemd",
          "sf \u25cf nginx.service loaded failed failed A high performance web server",
          "sf cron.service         loaded failed failed Regular background program processing daemon",
          "now 1797529623"};
}

TEST(PosixParser, RecordedLinuxBlocksGiveEveryReading) {
  PosixCounters counters;
  ProbeReading first = parse_metrics(counters, linux_block("100 0 100 800 0 0 0 0", "1000000", "2000000"), kT0);
  // A first block has nothing to compare with.
  EXPECT_FALSE(first.cpu_percent);
  EXPECT_FALSE(first.net_rx_bps);
  EXPECT_EQ(first.uptime_secs, 22614U);
  ASSERT_TRUE(first.load);
  EXPECT_EQ(*first.load, (std::vector<float>{20.56F, 13.96F, 8.38F}));
  EXPECT_EQ(first.mem_total, 24682080ULL * 1024);
  EXPECT_EQ(first.mem_used, (24682080ULL - 8620788ULL) * 1024);
  EXPECT_EQ(first.swap_total, 1048572ULL * 1024);
  EXPECT_EQ(first.swap_used, (1048572ULL - 524288ULL) * 1024);
  // Pseudo file systems, /dev, /run and docker layers are left out; the
  // fullest disk comes first, and a mount point with a space survives.
  ASSERT_EQ(first.disks.size(), 2U);
  EXPECT_EQ(first.disks[0], (DiskUsage{"/srv/my data", 100000ULL * 1024, 95000ULL * 1024}));
  EXPECT_EQ(first.disks[1].mount, "/");
  ASSERT_TRUE(first.failed_services);
  EXPECT_EQ(first.failed_services->manager, "systemd");
  EXPECT_EQ(first.failed_services->count, 2U);
  EXPECT_EQ(first.failed_services->units, (std::vector<std::string>{"nginx.service", "cron.service"}));

  ProbeReading second =
      parse_metrics(counters, linux_block("150 0 150 900 0 0 0 0", "1005000", "2010000"), kT0 + 10s);
  EXPECT_EQ(second.cpu_percent, 50.0F);  // dt 200, idle 100
  EXPECT_EQ(second.net_rx_bps, 500U);     // lo is not counted
  EXPECT_EQ(second.net_tx_bps, 1000U);

  // Counters that went back (a reboot) give no figures and become the base.
  ProbeReading third = parse_metrics(counters, linux_block("10 0 10 80 0 0 0 0", "10", "10"), kT0 + 20s);
  EXPECT_FALSE(third.cpu_percent);
  EXPECT_FALSE(third.net_rx_bps);
  ProbeReading fourth = parse_metrics(counters, linux_block("20 0 20 160 0 0 0 0", "20", "20"), kT0 + 30s);
  EXPECT_EQ(fourth.cpu_percent, 20.0F);
  EXPECT_EQ(fourth.net_rx_bps, 1U);
}

TEST(PosixParser, RecordedFreeBsdBlock) {
  const Lines block = {
      "bt { sec = 1700000000, usec = 123456 } Tue Nov 14 22:13:20 2023",
      "cp 100 0 100 0 800",
      "la { 0.52 0.41 0.30 }",
      "pm 8589934592 4096 2097152 1000000 97152 ",
      "sw /dev/ada0p3     2097152   1048576   1048576    50%",
      "df Filesystem  1024-blocks    Used   Avail Capacity  Mounted on",
      "df /dev/ada0p2    100000000 40000000 52000000    43%    /",
      "df devfs                1       1       0   100%    /dev",
      "ni Name    Mtu Network       Address              Ipkts Ierrs Idrop     Ibytes    Opkts Oerrs     Obytes  Coll",
      "ni em0    1500 <Link#1>      08:00:27:aa:bb:cc  1000     0     0    5000000      900     0    3000000     0",
      "ni em0       - 10.0.0.0/24   10.0.0.5            800     -     -     400000      700     -     300000     -",
      "ni lo0   16384 <Link#2>      lo0                 100     0     0      99999      100     0      99999     0",
      "ni tun0   1500 <Link#3>                          10     0     0       1000       10     0       2000     0",
      "sv none",
      "now 1700000600"};
  PosixCounters counters;
  ProbeReading r = parse_metrics(counters, block, kT0);
  EXPECT_EQ(r.uptime_secs, 600U);  // from the boot time and the remote clock
  ASSERT_TRUE(r.load);
  EXPECT_EQ(*r.load, (std::vector<float>{0.52F, 0.41F, 0.30F}));
  EXPECT_EQ(r.mem_total, 8589934592ULL);
  EXPECT_EQ(r.mem_used, 1000000ULL * 4096);
  EXPECT_EQ(r.swap_total, 2097152ULL * 1024);
  EXPECT_EQ(r.swap_used, 1048576ULL * 1024);
  ASSERT_EQ(r.disks.size(), 1U);
  EXPECT_EQ(r.disks[0].mount, "/");
  ASSERT_TRUE(r.failed_services);
  EXPECT_FALSE(r.failed_services->manager);
  // The Link rows count (the tunnel row lacks the address column); lo0 does not.
  Lines later = block;
  later[9] = "ni em0    1500 <Link#1>      08:00:27:aa:bb:cc  1000     0     0    5010000      900     0    3020000     0";
  ProbeReading next = parse_metrics(counters, later, kT0 + 10s);
  EXPECT_EQ(next.net_rx_bps, 1000U);
  EXPECT_EQ(next.net_tx_bps, 2000U);
  EXPECT_EQ(next.cpu_percent, std::nullopt);  // same counters
}

TEST(PosixParser, EdgeCases) {
  struct Case {
    const char* name;
    Lines lines;
    std::function<void(const ProbeReading&)> check;
  };
  const std::vector<Case> cases = {
      {"meminfo without MemAvailable",
       {"mi MemTotal: 1000 kB", "mi MemFree: 100 kB", "mi Buffers: 50 kB", "mi Cached: 100 kB"},
       [](const ProbeReading& r) {
         EXPECT_EQ(r.mem_total, 1024000U);
         EXPECT_EQ(r.mem_used, 768000U);
       }},
      {"each meminfo key keeps its last value, in any order",
       {"mi SwapFree: 10 kB", "mi MemTotal: 1000 kB", "mi MemAvailable: 100 kB", "mi Bogus: 7 kB",
        "mi MemTotal: 2000 kB", "mi SwapTotal: 50 kB"},
       [](const ProbeReading& r) {
         EXPECT_EQ(r.mem_total, 2048000U);
         EXPECT_EQ(r.mem_used, 1945600U);
         EXPECT_EQ(r.swap_total, 51200U);
         EXPECT_EQ(r.swap_used, 40960U);
       }},
      {"a CPU line with three counters is ignored", {"st cpu 1 2 3"},
       [](const ProbeReading& r) { EXPECT_FALSE(r.cpu_percent); }},
      {"an up line without a number clears the uptime", {"up 5", "up"},
       [](const ProbeReading& r) { EXPECT_FALSE(r.uptime_secs); }},
      {"twelve failed units: count 12, ten names",
       [] {
         Lines l{"sv systemd"};
         for (int i = 0; i < 12; ++i) l.push_back("sf unit" + std::to_string(i) + ".service loaded failed failed x");
         return l;
       }(),
       [](const ProbeReading& r) {
         ASSERT_TRUE(r.failed_services);
         EXPECT_EQ(r.failed_services->count, 12U);
         EXPECT_EQ(r.failed_services->units.size(), 10U);
       }},
      {"a clean systemd host sends one empty sf line", {"sv systemd", "sf "},
       [](const ProbeReading& r) {
         ASSERT_TRUE(r.failed_services);
         EXPECT_EQ(r.failed_services->count, 0U);
       }},
      {"sv none then sf counts nothing", {"sv none", "sf foo.service"},
       [](const ProbeReading& r) {
         ASSERT_TRUE(r.failed_services);
         EXPECT_EQ(r.failed_services->count, 0U);
       }},
      {"systemctl failing", {"sv systemd", "se systemctl could not list units"},
       [](const ProbeReading& r) {
         ASSERT_TRUE(r.failed_services);
         EXPECT_EQ(r.failed_services->error, "systemctl could not list units");
       }},
      {"sf before sv is ignored", {"sf foo.service"},
       [](const ProbeReading& r) { EXPECT_FALSE(r.failed_services); }},
      {"two disks with the same mount and fill collapse",
       {"df /dev/a 100 50 50 50% /x", "df /dev/b 100 50 50 50% /x", "df /dev/c 100 0 100 0% /run/user"},
       [](const ProbeReading& r) { EXPECT_EQ(r.disks.size(), 1U); }},
      {"names from the host come without controls or direction overrides",
       {"sv systemd", "sf \x1b[2Jevil\u202Ecod.service loaded failed failed x",
        "df /dev/a 100 50 50 50% /mnt/\x1b]0;x\x07here"},
       [](const ProbeReading& r) {
         ASSERT_TRUE(r.failed_services);
         ASSERT_EQ(r.failed_services->units.size(), 1U);
         EXPECT_EQ(r.failed_services->units[0], "[2Jevilcod.service");
         ASSERT_EQ(r.disks.size(), 1U);
         EXPECT_EQ(r.disks[0].mount, "/mnt/]0;xhere");
       }},
      {"a df total of 0 and a number beyond 64 bits add no disk",
       {"df /dev/a 0 0 0 0% /a", "df /dev/b 18446744073709551616 1 1 1% /b"},
       [](const ProbeReading& r) { EXPECT_TRUE(r.disks.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosixCounters counters;
    c.check(parse_metrics(counters, c.lines, kT0));
  }
}

TEST(PosixParser, NetworkRatesNeedHalfASecond) {
  PosixCounters counters;
  const Lines a = {"nd eth0: 100 0 0 0 0 0 0 0 200 0 0 0 0 0 0 0"};
  const Lines b = {"nd eth0: 5100 0 0 0 0 0 0 0 200 0 0 0 0 0 0 0"};
  parse_metrics(counters, a, kT0);
  EXPECT_FALSE(parse_metrics(counters, b, kT0 + 400ms).net_rx_bps);
  // The too-early block became the base.
  EXPECT_EQ(parse_metrics(counters, b, kT0 + 10400ms).net_rx_bps, 0U);
}

TEST(ValueNumbers, ListsAndLeadingNumbers) {
  EXPECT_EQ(parse_value_u64("{ sec = 1700000000, usec = 12 } Tue"), (std::vector<std::uint64_t>{1700000000, 12}));
  EXPECT_EQ(parse_value_f32("{ 0.5 1e1 +2 }"), (std::vector<float>{0.5F, 10.0F, 2.0F}));
  EXPECT_EQ(leading_numbers("300 400 Ethernet 2"), (std::vector<std::uint64_t>{300, 400}));
  EXPECT_EQ(leading_numbers("+5 -1 7"), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(leading_numbers("\u00a01\u20032"), (std::vector<std::uint64_t>{1, 2}));  // Unicode white space
  EXPECT_TRUE(leading_numbers("+ 1").empty());
  EXPECT_TRUE(leading_numbers("18446744073709551616").empty());
}

// Words split at Unicode white space; ASCII takes a shorter path than the
// rest, which must agree with the Unicode property on every ASCII character.
TEST(ValueNumbers, WordsSplitAtEveryWhiteSpace) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    const auto words = split_words(text);
    EXPECT_EQ(words.size(), is_white_space(c) ? 2U : 1U) << "character " << static_cast<int>(c);
  }
  for (const char* space : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u202f", "\u3000"}) {
    EXPECT_EQ(split_words(std::string("a") + space + "b"), (std::vector<std::string_view>{"a", "b"})) << space;
  }
  EXPECT_EQ(split_words("\u00e9t\u00e9 x"), (std::vector<std::string_view>{"\u00e9t\u00e9", "x"}));
}

TEST(WindowsParser, BlocksGiveReadingsAndRates) {
  WindowsCounters counters;
  const Lines first = {"up 3600", "ct 1000 3000 1000", "mx 8589934592 2147483648 12884901888 4294967296",
                       "dk C: 100 50", "dk D: 100 10", "dk E: 0 0", "nw 100 200 Ethernet 2", "nw 300 400 Wi-Fi"};
  ProbeReading a = parse_windows_probe(counters, first, kT0);
  EXPECT_EQ(a.uptime_secs, 3600U);
  EXPECT_FALSE(a.cpu_percent);
  EXPECT_FALSE(a.load);
  EXPECT_EQ(a.mem_total, 8589934592U);
  EXPECT_EQ(a.mem_used, 6442450944U);
  EXPECT_EQ(a.swap_total, 12884901888U);
  EXPECT_EQ(a.swap_used, 8589934592U);
  ASSERT_EQ(a.disks.size(), 2U);
  EXPECT_EQ(a.disks[0].mount, "D:");  // 90 % before 50 %
  EXPECT_FALSE(a.failed_services);
  const Lines second = {"ct 1600 3500 1500", "nw 1100 2200 Ethernet 2", "nw 300 400 Wi-Fi"};
  ProbeReading b = parse_windows_probe(counters, second, kT0 + 2s);
  EXPECT_EQ(b.cpu_percent, 40.0F);
  EXPECT_EQ(b.net_rx_bps, 500U);
  EXPECT_EQ(b.net_tx_bps, 1000U);
  ProbeReading fallback = parse_windows_probe(counters, Lines{"mem 8388608 2097152 12582912 4194304", "mx 100 200 0 0"}, kT0);
  EXPECT_EQ(fallback.mem_used, 0U);  // the later line wins, and stops at 0
}

TEST(WindowsParser, Services) {
  WindowsCounters counters;
  Lines lines = {"sf Early 5 0 before sv", "sv windows"};
  for (int i = 0; i < 12; ++i) lines.push_back("sf svc" + std::to_string(i) + " 5 0 Service " + std::to_string(i));
  lines.insert(lines.end(), {"sf Never 1077 0 Never started", "sf Trig 5 1 Triggered", "sf EdgeUpdate 5 0 Edge",
                             "sf googleupdaterx 5 0 lower case", "sf GoogleUpdaterY 5 0 prefix", "sf Bad x 0 y",
                             "sf OnlyTwo 5"});
  ProbeReading r = parse_windows_probe(counters, lines, kT0);
  ASSERT_TRUE(r.failed_services);
  EXPECT_EQ(r.failed_services->manager, "windows");
  EXPECT_EQ(r.failed_services->count, 13U);  // twelve and googleupdaterx
  EXPECT_EQ(r.failed_services->units.size(), 10U);
  EXPECT_EQ(r.failed_services->units.front(), "svc0");

  ProbeReading none = parse_windows_probe(counters, Lines{"sv none", "sn scm"}, kT0);
  ASSERT_TRUE(none.failed_services);
  EXPECT_FALSE(none.failed_services->manager);
  EXPECT_EQ(none.failed_services->error,
            "standard accounts can't read Windows services over SSH; monitor with an administrator account to see "
            "failed services");
  EXPECT_EQ(services_unreadable_text(" other "), "Windows services could not be read (other)");
  auto line = parse_failed_service_line("Spooler 1066 0 Print Spooler");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->display_name, "Print Spooler");
  EXPECT_FALSE(parse_failed_service_line("Spooler 4294967296 0 x"));
}

TEST(ProbeFraming, StartupLinesAndBlocks) {
  ProbeStartup startup;
  EXPECT_FALSE(startup.take("os "));
  EXPECT_FALSE(startup.os);
  EXPECT_FALSE(startup.take("os  Linux "));
  EXPECT_FALSE(startup.take("ready "));
  EXPECT_TRUE(startup.take("ready\r"));
  EXPECT_EQ(startup.os, "Linux");

  PosixBlockFrame posix;
  EXPECT_EQ(posix.take("stray"), PosixBlockFrame::Step::More);
  EXPECT_EQ(posix.take("t\r"), PosixBlockFrame::Step::FirstT);
  EXPECT_EQ(posix.take("t"), PosixBlockFrame::Step::More);  // a later t is a line
  for (int i = 0; i < 2500; ++i) posix.take("x " + std::to_string(i));
  EXPECT_EQ(posix.take("__end__"), PosixBlockFrame::Step::Complete);
  EXPECT_EQ(posix.lines.size(), kProbeBlockMaxLines);
  EXPECT_EQ(posix.lines[0], "stray");
  // The next block on the same frame: its own "t" again, and only its own
  // lines, however long the earlier ones were.
  posix.restart();
  EXPECT_EQ(posix.take("t"), PosixBlockFrame::Step::FirstT);
  EXPECT_EQ(posix.take("up 1\r"), PosixBlockFrame::Step::More);
  EXPECT_EQ(posix.take("a line longer than any line of the block before it"), PosixBlockFrame::Step::More);
  EXPECT_EQ(posix.take("__end__\r"), PosixBlockFrame::Step::Complete);
  EXPECT_EQ(posix.lines, (Lines{"up 1", "a line longer than any line of the block before it"}));

  WindowsBlockFrame windows;
  windows.take("warning before the block");
  windows.take("t");
  windows.take("up 1\r\r");
  EXPECT_EQ(windows.take("__end__"), WindowsBlockFrame::Step::Complete);
  EXPECT_EQ(windows.lines, (Lines{"up 1"}));
  WindowsBlockFrame partial;
  partial.take("t");
  partial.take("up 1");
  EXPECT_EQ(partial.take("bye"), WindowsBlockFrame::Step::Bye);

  // A byte that is not UTF-8 (a mount named /media/caf\xe9) is replaced; the
  // line and the block still count.
  ProbeLineBuffer buffer;
  buffer.append("a\r\nb\xff\ndf /dev/sdb1 100 50 50 50% /media/caf\xe9\nc");
  std::string line;
  EXPECT_EQ(buffer.next(line), ProbeLineBuffer::Next::Line);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(buffer.next(line), ProbeLineBuffer::Next::Line);
  EXPECT_EQ(line, "b\xEF\xBF\xBD");
  EXPECT_EQ(buffer.next(line), ProbeLineBuffer::Next::Line);
  PosixCounters counters;
  const ProbeReading odd_mount = parse_metrics(counters, Lines{line}, kT0);
  ASSERT_EQ(odd_mount.disks.size(), 1U);
  EXPECT_EQ(odd_mount.disks[0].mount, "/media/caf\xEF\xBF\xBD");
  EXPECT_EQ(buffer.next(line), ProbeLineBuffer::Next::NeedMore);
  buffer.append("\n");
  EXPECT_EQ(buffer.next(line), ProbeLineBuffer::Next::Line);
  EXPECT_EQ(line, "c");
}

TEST(ProbeScripts, TextsAsSent) {
  EXPECT_EQ(posix_probe_script().size(), 1235U);
  EXPECT_EQ(posix_probe_command().size(), 1243U);
  EXPECT_EQ(posix_probe_script().find('\''), std::string_view::npos);
  EXPECT_EQ(windows_probe_bootstrap().size(), 311U);
  const std::string_view script = windows_probe_script();
  // Every line ends with CR LF, and the script writes each tag the parser reads.
  for (std::size_t at = script.find('\n'); at != std::string_view::npos; at = script.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && script[at - 1] == '\r') << at;
  }
  for (const char* tag : {"'os Windows'", "\"ct ", "\"mx ", "'up '", "\"mem ", "\"cpu ", "'dk '", "'nw '",
                          "'sv windows'", "'sv none'", "'sn '", "'sf '", "'se could not list services'",
                          "'__end__'", "'bye'", "'ready'", "GetStdHandle(-11)", "QorProbe"}) {
    EXPECT_NE(script.find(tag), std::string_view::npos) << tag;
  }
  const std::string line = windows_probe_input_line(1);
  EXPECT_EQ(line.back(), '\n');
}

}  // namespace
}  // namespace qor
