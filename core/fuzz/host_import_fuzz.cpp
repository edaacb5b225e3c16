// What other programs' files and outside hosts hand the host import and
// discovery, over arbitrary bytes: a registry export and a CSV host file
// through the byte decoding, PuTTY's sessions made into rows, scan target
// and port texts, and a server's first bytes. None may crash, hang or read
// out of bounds, and the results must keep the bounds the readers promise.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qor/discovery/ssh_banner.hpp"
#include "qor/discovery/target_plan.hpp"
#include "qor/hostimport/host_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_import_text(bytes);

  const auto sessions = parse_putty_reg_text(text);
  const ImportSourceRows putty = putty_sessions_to_rows(sessions);
  if (putty.rows.size() > sessions.size()) std::abort();
  for (const HostImportRow& row : putty.rows) {
    if (row.port == 0) std::abort();
  }

  if (auto csv = parse_host_csv(text)) {
    for (const HostImportRow& row : csv->rows) {
      if (row.port == 0 || !row.line) std::abort();
    }
  }

  // The first line as ports, the rest as targets, as the two fields hold them.
  const std::size_t cut = text.find('\n');
  const std::string_view ports = std::string_view(text).substr(0, cut);
  const std::string_view targets = cut == std::string::npos ? std::string_view() : std::string_view(text).substr(cut + 1);
  if (auto plan = plan_discovery_targets(targets, ports)) {
    if (plan->ports.empty() || plan->ports.size() > kMaxScanPorts || plan->addresses.empty() ||
        plan->addresses.size() * plan->ports.size() > kMaxScanProbes) {
      std::abort();
    }
    const DiscoveryPlan summary = summarize_discovery_plan(*plan);
    if (summary.public_examples.size() > 5 || summary.public_count > summary.address_count) std::abort();
  }

  if (auto banner = extract_ssh_banner(bytes)) {
    if (!banner->starts_with("SSH-") || banner->size() > 255 * 4) std::abort();
  }
  return 0;
}
