// A discovery scan beside nmap's service scan (nmap -sV -Pn) over the same
// loopback addresses and ports: 32 addresses, 2 ports, one OpenSSH and one
// Dropbear server among them. Each pair runs both sides, in alternating
// order, and checks that both found the same servers with the same
// identification; the figures are the medians of the pairs. Our scan starts
// one probe per 20 ms, so 64 probes cannot take less than about 1.3 s: the
// floor is reported beside the times.
#include <benchmark/benchmark.h>

#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qor/discovery/scan.hpp"
#include "qor/runtime/runtime.hpp"
#include "support/dropbear_host.hpp"
#include "support/sshd_host.hpp"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 5;
constexpr std::uint32_t kAddresses = 32;

// "address:port banner" of every SSH server found.
using Found = std::set<std::string>;

Found qor_scan(Runtime& runtime, const TargetPlan& plan) {
  auto settings = std::make_shared<ProbeSettings>();
  settings->resolve_names = false;  // nmap -n below: neither side asks DNS
  ProbeContext context{std::make_shared<SystemClock>(), std::make_shared<BlockingPool>(2), settings};
  auto outcome = runtime
                     .spawn(run_scan(plan, context, std::make_shared<ScanSignal>(), [](std::uint32_t, std::vector<ProbeResult>) {}),
                            asio::use_future)
                     .get();
  Found found;
  for (const ProbeResult& result : outcome.results) {
    if (result.banner) found.insert(ip_address_text(result.address) + ":" + std::to_string(result.port) + " " + *result.banner);
  }
  return found;
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// nmap's grepable output lists each open port with its service; the
// identification line itself comes from its banner script, which reads
// what the server sends first.
Found nmap_scan(const std::vector<std::uint16_t>& ports) {
  const std::string command = "nmap -sV -Pn -n --script banner -p " + std::to_string(ports[0]) + "," +
                              std::to_string(ports[1]) + " 127.0.0.1-" + std::to_string(kAddresses) +
                              " -oX - 2>/dev/null";
  const std::string xml = run_command(command);
  Found found;
  const std::regex host_re(R"(<host[\s\S]*?</host>)");
  const std::regex address_re(R"re(<address addr="([^"]+)")re");
  const std::regex port_re(R"re(<port protocol="tcp" portid="(\d+)"><state state="open"[\s\S]*?</port>)re");
  const std::regex banner_re(R"re(<script id="banner" output="([^"]*)")re");
  for (auto h = std::sregex_iterator(xml.begin(), xml.end(), host_re); h != std::sregex_iterator(); ++h) {
    const std::string host = h->str();
    std::smatch address;
    if (!std::regex_search(host, address, address_re)) continue;
    for (auto p = std::sregex_iterator(host.begin(), host.end(), port_re); p != std::sregex_iterator(); ++p) {
      const std::string port = (*p)[1];
      const std::string block = p->str();
      std::smatch banner;
      if (!std::regex_search(block, banner, banner_re)) continue;
      std::string text = banner[1];
      // The script escapes what it prints; an identification line has
      // nothing to escape but a trailing "\x0D" some servers leave.
      if (auto cut = text.find("\\x0D"); cut != std::string::npos) text.resize(cut);
      if (text.rfind("SSH-", 0) == 0) found.insert(std::string(address[1]) + ":" + port + " " + text);
    }
  }
  return found;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ScanBesideNmap(benchmark::State& state) {
  auto sshd = test::SshdHost::start({.listen_address = "127.0.0.7"});
  auto dropbear = test::DropbearHost::start({.listen_address = "127.0.0.21"});
  if (!sshd || !dropbear) {
    state.SkipWithError("the servers did not start");
    return;
  }
  const std::vector<std::uint16_t> ports = {std::min(sshd->port(), dropbear->port()), std::max(sshd->port(), dropbear->port())};
  TargetPlan plan;
  for (std::uint32_t i = 1; i <= kAddresses; ++i) plan.addresses.push_back(IpAddress::v4(0x7F000000 + i));
  plan.ports = ports;
  Runtime runtime(2);
  runtime.start();

  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      Found found_ours;
      Found found_theirs;
      for (int side = 0; side < 2; ++side) {
        const bool ours_now = (side == 0) == (pair % 2 == 0);
        const auto start = Clock::now();
        if (ours_now) {
          found_ours = qor_scan(runtime, plan);
        } else {
          found_theirs = nmap_scan(ports);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (ours_now ? ours : theirs).push_back(ms);
      }
      if (found_ours != found_theirs || found_ours.size() != 2) {
        std::string text = "the two scans found different servers:\n";
        for (const auto& f : found_ours) text += "  ours: " + f + "\n";
        for (const auto& f : found_theirs) text += "  nmap: " + f + "\n";
        state.SkipWithError(text.c_str());
        break;
      }
    }
  }
  runtime.join();
  if (ours.empty() || theirs.empty()) return;
  state.counters["probes"] = static_cast<double>(kAddresses * ports.size());
  state.counters["pace_floor_ms"] = static_cast<double>(kAddresses * ports.size()) * 20.0;
  state.counters["qorvane_ms"] = median(ours);
  state.counters["nmap_ms"] = median(theirs);
  state.counters["pairs"] = static_cast<double>(ours.size());
}
BENCHMARK(BM_ScanBesideNmap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
