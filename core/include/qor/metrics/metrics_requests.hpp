#pragma once

// The fields of the metrics and dashboard requests. Each struct declares its
// keys in declaration order, which is also the order of the positional form.

#include <optional>
#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/metrics/dashboard.hpp"

namespace qor::api {

struct MetricsSubscribe {
  static constexpr Method kMethod = Method::MetricsSubscribe;
  std::string client;
  std::vector<Uuid> host_ids;
  bool foreground = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "metricsSubscribe", json::field("client", &MetricsSubscribe::client),
                            json::field("hostIds", &MetricsSubscribe::host_ids),
                            json::field("foreground", &MetricsSubscribe::foreground));
  }
};

struct GetMetrics {
  static constexpr Method kMethod = Method::GetMetrics;
  std::optional<std::vector<Uuid>> host_ids;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getMetrics", json::field("hostIds", &GetMetrics::host_ids));
  }
};

struct MetricsRefresh {
  static constexpr Method kMethod = Method::MetricsRefresh;
  Uuid host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "metricsRefresh", json::field("hostId", &MetricsRefresh::host_id));
  }
};

struct SaveDashboard {
  static constexpr Method kMethod = Method::SaveDashboard;
  Dashboard dashboard;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveDashboard", json::field("dashboard", &SaveDashboard::dashboard));
  }
};

struct DeleteDashboard {
  static constexpr Method kMethod = Method::DeleteDashboard;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteDashboard", json::field("id", &DeleteDashboard::id));
  }
};

}  // namespace qor::api
