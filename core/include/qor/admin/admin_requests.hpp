#pragma once

// The records of the administrator-account setup: its input, the preview
// of each host, the per-host result that is both progress and reply, and
// the two requests. Keys in declaration order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/admin/admin_faults.hpp"
#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/keys/key_records.hpp"
#include "qor/winhost/admin_scripts.hpp"

namespace qor {

enum class AdminRule : std::uint8_t { Restricted, Full };
constexpr auto json_enum_names(AdminRule) { return std::array<std::string_view, 2>{"restricted", "full"}; }

// One setup's input, the same for every target host.
struct AdminSetupInput {
  Uuid operation_id;
  std::vector<KeyTarget> targets;
  std::string username;
  bool existing_user = false;
  AdminRule rule = AdminRule::Full;
  std::optional<KeyType> key_type;
  std::optional<std::string> origin;
};

// The input as a request carries it: beside the setup's input, the fault a
// test asks the run to meet (qor/admin/admin_faults.hpp). The handler takes
// the fault off before the setup sees the input.
struct AdminSetupRequest : AdminSetupInput {
  std::optional<AdminSetupFault> fault;

  static constexpr auto json_fields() {
    using R = AdminSetupRequest;
    using I = AdminSetupInput;
    return json::record("AdminSetupInput", json::field<R, Uuid>("operationId", &I::operation_id),
                        json::field<R, std::vector<KeyTarget>>("targets", &I::targets),
                        json::field<R, std::string>("username", &I::username),
                        json::field<R, bool>("existingUser", &I::existing_user, json::defaulted),
                        json::field<R, AdminRule>("rule", &I::rule),
                        json::field<R, std::optional<KeyType>>("keyType", &I::key_type),
                        json::field<R, std::optional<std::string>>("origin", &I::origin),
                        json::field("fault", &R::fault));
  }
};

struct AdminSetupPreview {
  Uuid host_id;
  std::string host_name;
  std::optional<Uuid> account_id;
  std::string acting_username;
  std::string admin_username;
  std::optional<std::string> error;
  std::vector<std::string> notes;
  std::vector<std::string> allowed;
  std::optional<std::string> rule_path;
  std::optional<std::string> rule_text;
  std::vector<AdminSetupStep> steps;
  bool windows = false;

  static constexpr auto json_fields() {
    using P = AdminSetupPreview;
    return json::record("AdminSetupPreview", json::field("hostId", &P::host_id), json::field("hostName", &P::host_name),
                        json::field("accountId", &P::account_id), json::field("actingUsername", &P::acting_username),
                        json::field("adminUsername", &P::admin_username), json::field("error", &P::error),
                        json::field("notes", &P::notes), json::field("allowed", &P::allowed),
                        json::field("rulePath", &P::rule_path), json::field("ruleText", &P::rule_text),
                        json::field("steps", &P::steps), json::field("windows", &P::windows));
  }
};

struct AdminPreviewReply {
  std::vector<AdminSetupPreview> hosts;
  static constexpr auto json_fields() {
    return json::record("AdminPreviewReply", json::field("hosts", &AdminPreviewReply::hosts));
  }
};

enum class AdminStepState : std::uint8_t { Waiting, Working, Created, Updated, Failed, RolledBack, RollbackFailed };
constexpr auto json_enum_names(AdminStepState) {
  return std::array<std::string_view, 7>{"waiting", "working",    "created",       "updated",
                                         "failed",  "rolledBack", "rollbackFailed"};
}

struct AdminSetupResult {
  Uuid host_id;
  std::string host_name;
  std::optional<Uuid> account_id;
  std::string acting_username;
  std::string admin_username;
  AdminStepState status = AdminStepState::Waiting;
  std::optional<std::string> message;
  std::vector<std::string> log;
  std::optional<Uuid> admin_account_id;
  std::optional<Uuid> credential_id;

  friend bool operator==(const AdminSetupResult&, const AdminSetupResult&) = default;
  static constexpr auto json_fields() {
    using R = AdminSetupResult;
    return json::record("AdminSetupResult", json::field("hostId", &R::host_id), json::field("hostName", &R::host_name),
                        json::field("accountId", &R::account_id), json::field("actingUsername", &R::acting_username),
                        json::field("adminUsername", &R::admin_username), json::field("status", &R::status),
                        json::field("message", &R::message), json::field("log", &R::log),
                        json::field("adminAccountId", &R::admin_account_id),
                        json::field("credentialId", &R::credential_id));
  }
};

struct AdminSetupProgress {
  Uuid operation_id;
  AdminSetupResult result;
  static constexpr auto json_fields() {
    return json::record("AdminSetupProgress", json::field("operationId", &AdminSetupProgress::operation_id),
                        json::field("result", &AdminSetupProgress::result));
  }
};

struct AdminSetupReply {
  Uuid operation_id;
  std::vector<AdminSetupResult> results;
  static constexpr auto json_fields() {
    return json::record("AdminSetupReply", json::field("operationId", &AdminSetupReply::operation_id),
                        json::field("results", &AdminSetupReply::results));
  }
};

namespace api {

struct PreviewAdminSetup {
  static constexpr Method kMethod = Method::PreviewAdminSetup;
  AdminSetupRequest input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "previewAdminSetup", json::field("input", &PreviewAdminSetup::input));
  }
};

struct SetUpAdminAccount {
  static constexpr Method kMethod = Method::SetUpAdminAccount;
  AdminSetupRequest input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setUpAdminAccount", json::field("input", &SetUpAdminAccount::input));
  }
};

}  // namespace api
}  // namespace qor
