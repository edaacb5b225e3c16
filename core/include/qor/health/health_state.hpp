#pragma once

// What the engine knows of each host's health beyond live metrics: the
// latest certificate results of its https links and the summary of its last
// update check. Kept in memory; an entry exists only while it holds
// something. Every change that alters an entry is announced with
// `healthUpdated`, published after the lock is released.
//
// Locking: one mutex over the entries, held only to read or change the map
// and copy what is returned; nothing waits while holding it. The
// certificates-loaded flag changes only by atomic exchange. The certificate
// check lock (one holder) serialises certificate runs, requested and
// periodic alike.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/metrics/metric_records.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/tlscheck/certificate_status.hpp"

namespace qor {

class Event;

// Hands an event to the engine's bus; does nothing once the engine is gone.
using PublishEvent = std::function<void(Event)>;

struct UpdatesSummary {
  std::uint32_t total = 0;
  std::optional<std::uint32_t> security;
  bool reboot_required = false;
  std::int64_t checked_at_ms = 0;
  std::optional<std::string> error;
  friend bool operator==(const UpdatesSummary&, const UpdatesSummary&) = default;
  static constexpr auto json_fields() {
    using U = UpdatesSummary;
    return json::record("UpdatesSummary", json::field("total", &U::total), json::field("security", &U::security),
                        json::field("rebootRequired", &U::reboot_required),
                        json::field("checkedAtMs", &U::checked_at_ms), json::field("error", &U::error));
  }
};

struct HostHealth {
  Uuid host_id;
  std::optional<UpdatesSummary> updates;
  std::vector<CertificateStatus> certificates;
  friend bool operator==(const HostHealth&, const HostHealth&) = default;
  static constexpr auto json_fields() {
    return json::record("HostHealth", json::field("hostId", &HostHealth::host_id),
                        json::field("updates", &HostHealth::updates),
                        json::field("certificates", &HostHealth::certificates));
  }
};

struct HealthUpdated {
  HostHealth health;
  static constexpr auto json_fields() {
    return json::record("HealthUpdated", json::field("health", &HealthUpdated::health));
  }
};

// The stored form of "health.certificates": host id text to that host's
// results.
using StoredCertificates = std::map<std::string, std::vector<CertificateStatus>>;

class HealthState {
 public:
  explicit HealthState(PublishEvent publish);

  std::map<Uuid, HostHealth> entries() const;
  // Host id to certificate list, for every entry whose list is not empty.
  std::map<Uuid, std::vector<CertificateStatus>> certificate_lists() const;
  std::optional<HostHealth> host_health(const Uuid& host_id) const;
  // With ids: the entries of those that have one, in their order.
  std::vector<HostHealth> get_health(const std::optional<std::vector<Uuid>>& host_ids) const;
  void set_certificates(const Uuid& host_id, std::vector<CertificateStatus> certificates);
  void set_updates(const Uuid& host_id, std::optional<UpdatesSummary> updates);
  // Merges saved results once while the flag stays set: hosts without live
  // results take the saved ones.
  void load_certificates(std::map<Uuid, std::vector<CertificateStatus>> saved);
  bool certificates_loaded() const noexcept { return certificates_loaded_.load(); }
  // The vault locked: forget the certificate results (no event) so the
  // saved ones load again after the next unlock.
  void drop_certificates_on_lock();
  // Drops, without an event, the entries of hosts not in `hosts`.
  void retain_hosts(const std::unordered_set<Uuid>& hosts);

  Semaphore& certificate_check_lock() noexcept { return check_lock_; }

 private:
  template <class Change>
  void update_host(const Uuid& host_id, Change&& change);

  PublishEvent publish_;
  mutable std::mutex mutex_;
  std::map<Uuid, HostHealth> entries_;
  std::atomic<bool> certificates_loaded_{false};
  Semaphore check_lock_{1};
};

// A saved "health.certificates" text as a map; none when it does not read
// (any key that is not a UUID, any status that breaks the record's rules).
std::optional<std::map<Uuid, std::vector<CertificateStatus>>> read_stored_certificates(std::string_view text);

// One levelled check of a host.
struct LevelCheck {
  std::string metric;
  AlertLevel level = AlertLevel::Ok;
  std::string message;
  friend bool operator==(const LevelCheck&, const LevelCheck&) = default;
};

// The health-based checks of a host: failed services, the soonest-expiring
// certificate, reboot and security updates, each message starting with the
// host's name.
std::vector<LevelCheck> health_alert_kinds(const std::string& host_name, const std::optional<FailedServices>& services,
                                           const std::optional<HostHealth>& health, const Thresholds& thresholds);

}  // namespace qor

extern template struct qor::json::Codec<qor::UpdatesSummary>;
extern template struct qor::json::Codec<qor::HostHealth>;
extern template struct qor::json::Codec<qor::HealthUpdated>;
extern template struct qor::json::Codec<std::vector<qor::HostHealth>>;
extern template struct qor::json::Codec<qor::StoredCertificates>;
