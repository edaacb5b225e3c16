#include "qor/health/health_state.hpp"

#include <algorithm>
#include <limits>

#include "qor/events/events.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

HealthState::HealthState(PublishEvent publish) : publish_(std::move(publish)) {}

std::map<Uuid, HostHealth> HealthState::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::map<Uuid, std::vector<CertificateStatus>> HealthState::certificate_lists() const {
  std::lock_guard lock(mutex_);
  std::map<Uuid, std::vector<CertificateStatus>> lists;
  for (const auto& [id, entry] : entries_) {
    if (!entry.certificates.empty()) lists.emplace(id, entry.certificates);
  }
  return lists;
}

std::optional<HostHealth> HealthState::host_health(const Uuid& host_id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(host_id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<HostHealth> HealthState::get_health(const std::optional<std::vector<Uuid>>& host_ids) const {
  std::lock_guard lock(mutex_);
  std::vector<HostHealth> out;
  if (!host_ids) {
    for (const auto& [id, entry] : entries_) out.push_back(entry);
    return out;
  }
  for (const Uuid& id : *host_ids) {
    if (auto found = entries_.find(id); found != entries_.end()) out.push_back(found->second);
  }
  return out;
}

template <class Change>
void HealthState::update_host(const Uuid& host_id, Change&& change) {
  HostHealth before;
  HostHealth after;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(host_id);
    it->second.host_id = host_id;
    before = it->second;
    change(it->second);
    after = it->second;
    if (!after.updates && after.certificates.empty()) entries_.erase(it);
  }
  if (before != after && publish_) publish_(Event(EventKind::HealthUpdated, HealthUpdated{std::move(after)}));
}

void HealthState::set_certificates(const Uuid& host_id, std::vector<CertificateStatus> certificates) {
  update_host(host_id, [&](HostHealth& entry) { entry.certificates = std::move(certificates); });
}

void HealthState::set_updates(const Uuid& host_id, std::optional<UpdatesSummary> updates) {
  update_host(host_id, [&](HostHealth& entry) { entry.updates = std::move(updates); });
}

void HealthState::load_certificates(std::map<Uuid, std::vector<CertificateStatus>> saved) {
  if (certificates_loaded_.exchange(true)) return;
  for (auto& [id, list] : saved) {
    auto current = host_health(id);
    if (!current || current->certificates.empty()) set_certificates(id, std::move(list));
  }
}

void HealthState::drop_certificates_on_lock() {
  if (!certificates_loaded_.exchange(false)) return;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it->second.certificates.clear();
    it = it->second.updates ? std::next(it) : entries_.erase(it);
  }
}

void HealthState::retain_hosts(const std::unordered_set<Uuid>& hosts) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return hosts.count(entry.first) == 0; });
}

std::optional<std::map<Uuid, std::vector<CertificateStatus>>> read_stored_certificates(std::string_view text) {
  auto stored = json::from_text<StoredCertificates>(text);
  if (!stored) return std::nullopt;
  std::map<Uuid, std::vector<CertificateStatus>> out;
  for (auto& [key, list] : *stored) {
    auto id = Uuid::parse(key);
    if (!id) return std::nullopt;
    out[*id] = std::move(list);
  }
  return out;
}

namespace {

AlertLevel level_of(std::int64_t value, const std::optional<std::uint32_t>& warn, const std::optional<std::uint32_t>& crit) {
  if (crit && value >= static_cast<std::int64_t>(*crit)) return AlertLevel::Critical;
  if (warn && value >= static_cast<std::int64_t>(*warn)) return AlertLevel::Warning;
  return AlertLevel::Ok;
}

std::string days_text(std::int32_t d) {
  if (d < -1) return "expired " + std::to_string(-static_cast<std::int64_t>(d)) + " days ago";
  if (d == -1) return "expired yesterday";
  if (d == 0) return "expires today";
  if (d == 1) return "expires tomorrow";
  return "expires in " + std::to_string(d) + " days";
}

}  // namespace

std::vector<LevelCheck> health_alert_kinds(const std::string& name, const std::optional<FailedServices>& services,
                                           const std::optional<HostHealth>& health, const Thresholds& t) {
  std::vector<LevelCheck> checks;
  if (services && services->manager && !services->error) {
    const std::uint32_t n = services->count;
    std::string units;
    const std::size_t shown = std::min<std::size_t>(3, services->units.size());
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) units += ", ";
      units += services->units[i];
    }
    if (n > shown) units += ", \u2026";
    std::string message;
    if (n == 0) {
      message = name + ": no failed services";
    } else if (n == 1) {
      message = name + ": 1 failed service (" + units + ")";
    } else {
      message = name + ": " + std::to_string(n) + " failed services (" + units + ")";
    }
    checks.push_back({"services", level_of(n, t.failed_services_warn, t.failed_services_crit), std::move(message)});
  }
  if (health) {
    const CertificateStatus* soonest = nullptr;
    for (const CertificateStatus& status : health->certificates) {
      if (status.days_left && (!soonest || *status.days_left < *soonest->days_left)) soonest = &status;
    }
    if (soonest) {
      const std::int32_t d = *soonest->days_left;
      AlertLevel level = AlertLevel::Ok;
      if (t.cert_crit_days && d <= static_cast<std::int64_t>(*t.cert_crit_days)) {
        level = AlertLevel::Critical;
      } else if (t.cert_warn_days && d <= static_cast<std::int64_t>(*t.cert_warn_days)) {
        level = AlertLevel::Warning;
      }
      checks.push_back({"certificate", level, name + ": the certificate for " + soonest->label + " " + days_text(d)});
    }
    if (health->updates) {
      const UpdatesSummary& updates = *health->updates;
      const AlertLevel reboot =
          updates.reboot_required && t.reboot_warn ? AlertLevel::Warning : AlertLevel::Ok;
      checks.push_back({"reboot", reboot,
                        updates.reboot_required ? name + " needs a reboot" : name + " no longer needs a reboot"});
      if (updates.security) {
        const std::uint32_t s = *updates.security;
        const AlertLevel level = t.security_updates_warn && s >= *t.security_updates_warn ? AlertLevel::Warning
                                                                                           : AlertLevel::Ok;
        std::string message = s == 0   ? name + ": no security updates pending"
                              : s == 1 ? name + ": 1 security update pending"
                                       : name + ": " + std::to_string(s) + " security updates pending";
        checks.push_back({"updates", level, std::move(message)});
      }
    }
  }
  return checks;
}

}  // namespace qor

template struct qor::json::Codec<qor::UpdatesSummary>;
template struct qor::json::Codec<qor::HostHealth>;
template struct qor::json::Codec<qor::HealthUpdated>;
template struct qor::json::Codec<std::vector<qor::HostHealth>>;
template struct qor::json::Codec<qor::StoredCertificates>;
