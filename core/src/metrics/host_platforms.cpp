#include "qor/metrics/host_platforms.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "qor/metrics/metrics_hub.hpp"

namespace qor {
namespace {

class SampledPlatforms final : public HostPlatforms {
 public:
  explicit SampledPlatforms(std::weak_ptr<const MetricsHub> hub) : hub_(std::move(hub)) {}

  std::map<Uuid, std::string> seen_platforms() const override {
    std::map<Uuid, std::string> platforms;
    const auto hub = hub_.lock();
    if (!hub) return platforms;
    for (const HostMetrics& host : hub->get_metrics(std::nullopt)) {
      if (host.latest && host.latest->os) platforms.emplace(host.host_id, *host.latest->os);
    }
    return platforms;
  }

 private:
  std::weak_ptr<const MetricsHub> hub_;
};

}  // namespace

std::shared_ptr<HostPlatforms> sampled_host_platforms(std::weak_ptr<const MetricsHub> hub) {
  return std::make_shared<SampledPlatforms>(std::move(hub));
}

}  // namespace qor
