#pragma once

// The fields of the workspace requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor::api {

struct ReportWindowLayout {
  static constexpr Method kMethod = Method::ReportWindowLayout;
  std::string window;
  std::optional<WorkspaceWindow> layout;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "reportWindowLayout", json::field("window", &ReportWindowLayout::window),
                            json::field("layout", &ReportWindowLayout::layout));
  }
};

struct SaveWorkspace {
  static constexpr Method kMethod = Method::SaveWorkspace;
  std::optional<Uuid> id;
  std::optional<std::string> name;
  std::vector<WindowBoundsReport> bounds;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveWorkspace", json::field("id", &SaveWorkspace::id),
                            json::field("name", &SaveWorkspace::name),
                            json::field("bounds", &SaveWorkspace::bounds, json::defaulted));
  }
};

struct RenameWorkspace {
  static constexpr Method kMethod = Method::RenameWorkspace;
  Uuid id;
  std::string name;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "renameWorkspace", json::field("id", &RenameWorkspace::id),
                            json::field("name", &RenameWorkspace::name));
  }
};

struct DeleteWorkspace {
  static constexpr Method kMethod = Method::DeleteWorkspace;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteWorkspace", json::field("id", &DeleteWorkspace::id));
  }
};

struct OpenWorkspace {
  static constexpr Method kMethod = Method::OpenWorkspace;
  Uuid id;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "openWorkspace", json::field("id", &OpenWorkspace::id),
                            json::field("cols", &OpenWorkspace::cols), json::field("rows", &OpenWorkspace::rows));
  }
};

struct TakeLaunchWorkspace {
  static constexpr Method kMethod = Method::TakeLaunchWorkspace;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "takeLaunchWorkspace", json::field("cols", &TakeLaunchWorkspace::cols),
                            json::field("rows", &TakeLaunchWorkspace::rows));
  }
};

struct SetWorkspaceSettings {
  static constexpr Method kMethod = Method::SetWorkspaceSettings;
  WorkspaceSettings settings;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setWorkspaceSettings",
                            json::field("settings", &SetWorkspaceSettings::settings));
  }
};

}  // namespace qor::api
