#pragma once

// Certificate check runs: the https service links of one host or of every
// host are tested (4 at a time, 10 seconds each) and the results become the
// hosts' certificate lists in the health state and in "health.certificates".
// A result is reused while it is younger than a day (a failed one for an
// hour) unless the run is forced. Runs are serialised by the health state's
// certificate check lock.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/health/health_state.hpp"

namespace qor {

class BlockingPool;
class Clock;
class Store;

struct HealthRunContext {
  // The open store, or the locked error.
  std::function<tl::expected<std::shared_ptr<Store>, CoreError>()> store;
  std::shared_ptr<HealthState> health;
  std::shared_ptr<Clock> clock;
  // Where store work runs.
  std::shared_ptr<BlockingPool> pool;
};

inline constexpr std::int64_t kCertificateResultLifetimeMs = 86'400'000;
inline constexpr std::int64_t kCertificateRetryMs = 3'600'000;
inline constexpr std::size_t kCertificateChecksAtOnce = 4;

// Merges the saved results into the health state once per unlock.
tl::expected<void, CoreError> ensure_certificates_loaded(HealthState& health, Store& store);

asio::awaitable<tl::expected<std::vector<HostHealth>, CoreError>> certificate_check_run(HealthRunContext context,
                                                                                        std::optional<Uuid> host,
                                                                                        bool forced);

// Once a minute for the life of the engine: under a locked vault it drops
// the results from memory, otherwise it runs an unforced check of all hosts.
asio::awaitable<void> health_run_task(HealthRunContext context);

}  // namespace qor
