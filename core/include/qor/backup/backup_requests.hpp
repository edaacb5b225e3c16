#pragma once

// The fields of the backup requests.

#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct ExportBackup {
  static constexpr Method kMethod = Method::ExportBackup;
  ExportBackupInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "exportBackup", json::field("input", &ExportBackup::input));
  }
};

struct InspectBackup {
  static constexpr Method kMethod = Method::InspectBackup;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "inspectBackup", json::field("path", &InspectBackup::path));
  }
};

struct PreviewImport {
  static constexpr Method kMethod = Method::PreviewImport;
  ImportSource source;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "previewImport", json::field("source", &PreviewImport::source));
  }
};

struct ImportBackup {
  static constexpr Method kMethod = Method::ImportBackup;
  ImportBackupInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importBackup", json::field("input", &ImportBackup::input));
  }
};

struct SetBackupSchedule {
  static constexpr Method kMethod = Method::SetBackupSchedule;
  BackupSchedule schedule;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setBackupSchedule", json::field("schedule", &SetBackupSchedule::schedule));
  }
};

struct SetBackupPassphrase {
  static constexpr Method kMethod = Method::SetBackupPassphrase;
  std::optional<SecretBuffer> passphrase;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setBackupPassphrase",
                            json::field("passphrase", &SetBackupPassphrase::passphrase));
  }
};

}  // namespace qor::api
