#pragma once

// The fields of the fleet run requests.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct PreviewFleetRun {
  static constexpr Method kMethod = Method::PreviewFleetRun;
  FleetRunInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "previewFleetRun", json::field("input", &PreviewFleetRun::input));
  }
};

struct StartFleetRun {
  static constexpr Method kMethod = Method::StartFleetRun;
  FleetRunInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "startFleetRun", json::field("input", &StartFleetRun::input));
  }
};

struct CancelFleetRun {
  static constexpr Method kMethod = Method::CancelFleetRun;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "cancelFleetRun", json::field("id", &CancelFleetRun::id));
  }
};

struct ListFleetRuns {
  static constexpr Method kMethod = Method::ListFleetRuns;
  std::optional<std::int64_t> before;
  std::uint32_t limit = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listFleetRuns", json::field("before", &ListFleetRuns::before),
                            json::field("limit", &ListFleetRuns::limit, json::defaulted));
  }
};

struct GetFleetRun {
  static constexpr Method kMethod = Method::GetFleetRun;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getFleetRun", json::field("id", &GetFleetRun::id));
  }
};

struct GetFleetOutput {
  static constexpr Method kMethod = Method::GetFleetOutput;
  Uuid run_id;
  std::uint32_t index = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getFleetOutput", json::field("runId", &GetFleetOutput::run_id),
                            json::field("index", &GetFleetOutput::index));
  }
};

struct RerunFleetRun {
  static constexpr Method kMethod = Method::RerunFleetRun;
  Uuid id;
  RerunScope scope = RerunScope::Failed;
  std::optional<std::string> origin;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "rerunFleetRun", json::field("id", &RerunFleetRun::id),
                            json::field("scope", &RerunFleetRun::scope, json::defaulted),
                            json::field("origin", &RerunFleetRun::origin, json::defaulted));
  }
};

struct DeleteFleetRun {
  static constexpr Method kMethod = Method::DeleteFleetRun;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteFleetRun", json::field("id", &DeleteFleetRun::id));
  }
};

struct SaveFleetOutput {
  static constexpr Method kMethod = Method::SaveFleetOutput;
  Uuid run_id;
  std::optional<std::uint32_t> index;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveFleetOutput", json::field("runId", &SaveFleetOutput::run_id),
                            json::field("index", &SaveFleetOutput::index), json::field("path", &SaveFleetOutput::path));
  }
};

}  // namespace qor::api
