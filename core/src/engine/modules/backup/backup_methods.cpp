// The backup requests: export, inspection, the automatic backups' status,
// schedule and passphrase, a backup now, and the import's preview and apply.

#include <utility>

#include "backup/backup_import.hpp"
#include "engine/modules/backup/backup_module.hpp"
#include "engine/modules/backup/backup_parts.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_requests.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/base/text.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace methods {
namespace {

tl::unexpected<CoreError> invalid(std::string text) { return tl::unexpected(CoreError::invalid_input(std::move(text))); }

const SecretBuffer* given(const std::optional<SecretBuffer>& passphrase) {
  return passphrase && !passphrase->empty() ? &*passphrase : nullptr;
}

Reply status_reply(const BackupModule& module) {
  auto status = backup_status(module.context(), *module.shared());
  if (!status) return tl::unexpected(std::move(status.error()));
  return api::Response::of(api::ResponseKind::BackupStatus, *status);
}

void log_export(const BackupModule& module, const BackupInfo& info, const BackupCounts& counts) {
  ActivityInput input(ActivityKind::BackupExported,
                      "Exported " + backup_counts_text(counts) + " to " + info.path +
                          (info.encrypted ? " (encrypted)" : " (no passwords or keys)"));
  json::Value::Array categories;
  for (BackupCategory category : info.categories) {
    categories.emplace_back(json_enum_names(category)[static_cast<std::size_t>(category)]);
  }
  // Keys in byte order, as every value built at run time writes them.
  json::Value::Object detail;
  detail.push_back({"categories", json::Value(std::move(categories))});
  detail.push_back({"counts", backup_counts_value(counts)});
  detail.push_back({"encrypted", json::Value(info.encrypted)});
  detail.push_back({"path", json::Value(info.path)});
  detail.push_back({"secretsIncluded", json::Value(info.secrets_included)});
  input.detail = json::Value(std::move(detail));
  module.context().log_activity(std::move(input));
}

Reply export_backup_request(BackupModule& module, Store& store, api::ExportBackup& fields) {
  ExportBackupInput& in = fields.input;
  const std::string path(trim_white_space(in.path));
  if (path.empty()) return invalid("choose where to save the file");
  const SecretBuffer* passphrase = given(in.passphrase);
  if (passphrase != nullptr && count_characters(passphrase->view()) < 8) {
    return invalid(std::string(backup_text::kShortPassphrase));
  }
  if (passphrase == nullptr && has_category(in.categories, BackupCategory::Credentials)) {
    return invalid("credentials and keys are only exported with a passphrase");
  }
  const auto categories = canonical_categories(in.categories);
  if (categories.empty()) return invalid("choose what to export");

  const bool secrets = passphrase != nullptr;
  auto payload = export_all(backup_parts(), store, secrets);
  if (!payload) return tl::unexpected(std::move(payload.error()));
  backup_parts().keep(*payload, categories, secrets);
  const BackupCounts counts = count_backup_payload(*payload);
  auto bytes = write_backup(*payload, BackupWriteOptions{categories, passphrase, module.context().clock().system_ms(), false});
  if (in.passphrase) in.passphrase->reset();
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (auto written = write_backup_file(*module.shared()->disk, path, *bytes); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  auto header = check_backup_header(*bytes);
  if (!header) return tl::unexpected(std::move(header.error()));
  ExportOutcome outcome{backup_info_from_header(header->header, path), counts, bytes->size()};
  log_export(module, outcome.file, counts);
  return api::Response::of(api::ResponseKind::BackupExported, outcome);
}

Reply inspect_backup(BackupModule&, Store&, api::InspectBackup& fields) {
  auto bytes = read_backup_file(fields.path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  auto file = check_backup_header(*bytes);
  if (!file) return tl::unexpected(std::move(file.error()));
  return api::Response::of(api::ResponseKind::BackupInfo, backup_info_from_header(file->header, fields.path));
}

Reply get_backup_status(BackupModule& module) { return status_reply(module); }

Reply set_backup_schedule(BackupModule& module, Store& store, api::SetBackupSchedule& fields) {
  BackupSchedule schedule = fields.schedule;
  if (schedule.folder) {
    schedule.folder = std::string(trim_white_space(*schedule.folder));
    if (schedule.folder->empty()) schedule.folder.reset();
  }
  if (schedule.keep < 1 || schedule.keep > 100) return invalid("keep between 1 and 100 backups");
  if (schedule.enabled) {
    if (!schedule.folder) return invalid("choose a folder for the backups");
    std::error_code code;
    if (!std::filesystem::is_directory(*schedule.folder, code)) {
      return invalid("the folder " + *schedule.folder + " does not exist");
    }
    auto passphrase = load_backup_passphrase(store);
    if (!passphrase) return tl::unexpected(std::move(passphrase.error()));
    if (!*passphrase) return invalid("set a backup passphrase first");
  }
  auto state = store.get_setting_or<BackupState>(settings_key::kBackup, BackupState{});
  if (!state) return tl::unexpected(std::move(state.error()));
  state->schedule = std::move(schedule);
  if (auto saved = store.put_setting(settings_key::kBackup, *state); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  publish_backup_status(module.context(), *module.shared());
  module.reschedule();
  return status_reply(module);
}

Reply set_backup_passphrase(BackupModule& module, Store& store, api::SetBackupPassphrase& fields) {
  const SecretBuffer* passphrase = given(fields.passphrase);
  if (passphrase != nullptr && count_characters(passphrase->view()) < 8) {
    fields.passphrase->reset();
    return invalid(std::string(backup_text::kShortPassphrase));
  }
  auto saved = save_backup_passphrase(store, passphrase);
  if (fields.passphrase) fields.passphrase->reset();
  if (!saved) return tl::unexpected(std::move(saved.error()));
  publish_backup_status(module.context(), *module.shared());
  module.reschedule();
  return status_reply(module);
}

// The checks that answer before anything starts, on the pool: they read
// the store.
tl::expected<void, CoreError> check_backup_now(const BackupModule& module) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto state = (*store)->get_setting_or<BackupState>(settings_key::kBackup, BackupState{});
  if (!state) return tl::unexpected(std::move(state.error()));
  if (!state->schedule.folder) return invalid("choose a folder for the backups");
  auto passphrase = load_backup_passphrase(**store);
  if (!passphrase) return tl::unexpected(std::move(passphrase.error()));
  if (!*passphrase) return invalid("set a backup passphrase first");
  return {};
}

asio::awaitable<Reply> run_backup_now(BackupModule& module) {
  auto check = [&module]() { return check_backup_now(module); };
  auto checked = co_await run_blocking(module.context().blocking_pool(), std::move(check));
  if (!checked) co_return tl::unexpected(std::move(checked.error()));
  if (module.shared()->running.exchange(true)) co_return invalid("a backup is already running");
  auto outcome = co_await run_backup(module.context_handle(), module.shared());
  if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
  auto reply = [&module]() { return status_reply(module); };
  co_return co_await run_blocking(module.context().blocking_pool(), std::move(reply));
}

Reply preview_import(BackupModule& module, api::PreviewImport& fields) {
  auto preview = preview_backup_import(module.import_ports(), fields.source);
  if (!preview) return tl::unexpected(std::move(preview.error()));
  return api::Response::of(api::ResponseKind::ImportPreview, *preview);
}

Reply import_backup(BackupModule& module, api::ImportBackup& fields) {
  auto outcome = import_backup_file(module.import_ports(), fields.input);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  return api::Response::of(api::ResponseKind::BackupImported, *outcome);
}

}  // namespace

void add_backup_methods(MethodRegistry& r) {
  r.add<api::ExportBackup, &export_backup_request>(kOpenStore);
  r.add<api::InspectBackup, &inspect_backup>(kOpenStore);
  r.add<api::PreviewImport, &preview_import>();
  r.add<api::ImportBackup, &import_backup>();
  r.add<&get_backup_status>(api::Method::GetBackupStatus);
  r.add<api::SetBackupSchedule, &set_backup_schedule>(kOpenStore);
  r.add<api::SetBackupPassphrase, &set_backup_passphrase>(kOpenStore);
  r.add<&run_backup_now>(api::Method::RunBackupNow);
}

}  // namespace methods
}  // namespace qor
