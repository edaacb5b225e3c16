#pragma once

// One probe of a scan: a TCP connection, the SSH exchange just far enough
// to read the server's identification line and host key, a polite
// disconnect and the reverse name. No login is attempted, nothing stored.
// Then the result judged against the known hosts and the saved hosts.

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/discovery/discovery_records.hpp"
#include "qor/discovery/ssh_banner.hpp"
#include "qor/discovery/target_plan.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class BlockingPool;

// The system's reverse lookup of an address, blocking: a name only from a
// reverse record, none otherwise. Tests hand in their own.
using ReverseLookup = std::function<std::optional<std::string>(const IpAddress&)>;
std::optional<std::string> system_reverse_lookup(const IpAddress& address);

struct ProbeSettings {
  Clock::duration pace = std::chrono::milliseconds(20);
  Clock::duration connect_timeout = std::chrono::milliseconds(1500);
  Clock::duration handshake_timeout = std::chrono::seconds(6);
  Clock::duration name_lookup_timeout = std::chrono::seconds(2);
  std::uint32_t concurrency = 32;
  bool resolve_names = true;
  ReverseLookup reverse_lookup = system_reverse_lookup;
};

struct ProbeResult {
  IpAddress address;
  std::uint16_t port = 0;
  std::optional<std::string> banner;
  std::optional<HostKey> key;
  std::optional<std::string> error;
  std::optional<std::string> dns_name;
};

// The reverse name of one address, looked up once per scan: the first
// probe of the address fills it, the others wait for it.
class NameCell {
 public:
  // True for the one caller that must fill the cell.
  bool claim();
  void fill(std::optional<std::string> name);
  asio::awaitable<std::optional<std::string>> get();

 private:
  std::mutex mutex_;
  bool claimed_ = false;
  bool filled_ = false;
  std::optional<std::string> name_;
  Notify filled_signal_;
};

// Everything one probe needs besides its target; shared by the probes of
// a scan.
struct ProbeContext {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
  std::shared_ptr<const ProbeSettings> settings;
};

// None when the target did not accept the TCP connection in time.
asio::awaitable<std::optional<ProbeResult>> probe_ssh_host(IpAddress address, std::uint16_t port, ProbeContext context,
                                                           std::shared_ptr<Semaphore> limiter,
                                                           std::shared_ptr<NameCell> name);

DiscoveredHost discovery_key_status(const ProbeResult& result, const std::vector<Host>& saved,
                                    const std::vector<KnownHostSummary>& known);
bool saved_host_matches_result(const Host& saved, const ProbeResult& result);
std::string discovered_host_name(std::string_view address, std::uint16_t port,
                                 const std::optional<std::string>& dns_name, DiscoveryNaming naming,
                                 std::size_t same_address_count);

// "{count} {singular}" for 1, else "{count} {plural}".
std::string plural_text(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace qor
