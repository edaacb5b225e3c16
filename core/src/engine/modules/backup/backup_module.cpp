// The backup module: status, the due check, and one automatic backup run.

#include "engine/modules/backup/backup_module.hpp"
#include "engine/modules/backup/backup_parts.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <utility>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/events/events.hpp"
#include "qor/json/codec.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/store/store.hpp"

namespace qor {

namespace methods {
void add_backup_methods(MethodRegistry& r);
}  // namespace methods

namespace {

constexpr Logger kBackupModuleLog{"qor::backup"};
constexpr std::int64_t kDayMs = 86'400'000, kWeekMs = 604'800'000, kRetryMs = 3'600'000;

// Every category but the activity history.
std::vector<BackupCategory> automatic_categories() {
  std::vector<BackupCategory> out;
  for (std::size_t i = 0; i < kBackupCategoryCount; ++i) {
    if (static_cast<BackupCategory>(i) != BackupCategory::Activity) out.push_back(static_cast<BackupCategory>(i));
  }
  return out;
}

struct ExportTaskInput {
  std::string folder;
  SecretBuffer passphrase;
  std::shared_ptr<Store> store;
  std::uint32_t keep = 1;
  std::int64_t created_at = 0;
  std::shared_ptr<BackupDisk> disk;
};

tl::expected<BackupRun, CoreError> export_backup_task(ExportTaskInput input) {
  std::error_code code;
  if (!std::filesystem::is_directory(input.folder, code)) {
    return tl::unexpected(CoreError::invalid_input("the backup folder " + input.folder + " does not exist"));
  }
  const auto categories = automatic_categories();
  auto payload = export_all(backup_parts(), *input.store, true);
  if (!payload) return tl::unexpected(std::move(payload.error()));
  backup_parts().keep(*payload, categories, true);
  BackupWriteOptions options{categories, &input.passphrase, input.created_at, true};
  auto bytes = write_backup(*payload, options);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  auto path = write_scheduled_backup(*input.disk, input.folder, input.created_at, *bytes);
  if (!path) return tl::unexpected(std::move(path.error()));
  std::uint32_t removed = 0;
  if (auto pruned = prune_old_backups(input.folder, input.keep); pruned) {
    removed = *pruned;
  } else {
    kBackupModuleLog.warn("pruning old backups: " + pruned.error().message());
  }
  return BackupRun{std::move(*path), removed};
}

void record_outcome(const ModuleContext& context, const tl::expected<BackupRun, CoreError>& outcome) {
  auto store = context.store();
  if (!store) return;
  auto state = (*store)->get_setting_or<BackupState>(settings_key::kBackup, BackupState{});
  if (!state) return;
  const std::int64_t now = context.clock().system_ms();
  if (outcome) {
    const std::string path = outcome->path.string();
    state->last_backup_at = now;
    state->last_backup_path = path;
    state->last_error.reset();
    state->last_error_at.reset();
    std::string summary = "Automatic backup written to " + path;
    if (outcome->removed != 0) {
      summary += "; removed " + std::to_string(outcome->removed) +
                 (outcome->removed == 1 ? " older backup" : " older backups");
    }
    ActivityInput input(ActivityKind::BackupCreated, std::move(summary));
    json::Value::Object detail;
    detail.push_back({"path", json::Value(path)});
    detail.push_back({"removed", json::Value(outcome->removed)});
    input.detail = json::Value(std::move(detail));
    context.log_activity(std::move(input));
  } else {
    state->last_error = outcome.error().message();
    state->last_error_at = now;
    context.log_activity(
        ActivityInput(ActivityKind::BackupFailed, "Automatic backup failed: " + outcome.error().message()));
  }
  if (auto saved = (*store)->put_setting(settings_key::kBackup, *state); !saved) {
    kBackupModuleLog.warn("backup state: " + saved.error().message());
  }
}

// The import's other modules follow it through the context's notices, and
// the context's snapshot takes the settings it restored.
class ContextImportFollowers final : public ImportFollowers {
 public:
  explicit ContextImportFollowers(std::shared_ptr<ModuleContext> context) : context_(std::move(context)) {}
  void notify(const InventoryNotice& notice) const override { context_->notify_inventory(notice); }
  void settings_restored(const AppSettings& settings) const override { context_->settings().replace(settings); }

 private:
  std::shared_ptr<ModuleContext> context_;
};

}  // namespace

BackupImportPorts BackupModule::import_ports() const {
  const std::shared_ptr<ModuleContext>& context = context_handle();
  return BackupImportPorts{context, context, context->clock_handle(), std::make_shared<ContextImportFollowers>(context),
                           &backup_parts()};
}

tl::expected<BackupStatus, CoreError> backup_status(const ModuleContext& context, const BackupShared& shared) {
  auto store = context.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto state = (*store)->get_setting_or<BackupState>(settings_key::kBackup, BackupState{});
  if (!state) return tl::unexpected(std::move(state.error()));
  auto passphrase = load_backup_passphrase(**store);
  if (!passphrase) return tl::unexpected(std::move(passphrase.error()));
  BackupStatus status;
  status.passphrase_set = passphrase->has_value();
  passphrase->reset();
  status.schedule = state->schedule;
  status.last_backup_at = state->last_backup_at;
  status.last_backup_path = state->last_backup_path;
  status.last_error = state->last_error;
  status.last_error_at = state->last_error_at;
  status.running = shared.running.load();
  if (state->schedule.enabled && state->schedule.folder) {
    const std::int64_t interval = state->schedule.frequency == BackupFrequency::Weekly ? kWeekMs : kDayMs;
    std::int64_t due = state->last_backup_at ? *state->last_backup_at + interval : 0;
    if (state->last_error_at && (!state->last_backup_at || *state->last_error_at > *state->last_backup_at)) {
      due = std::max(due, *state->last_error_at + kRetryMs);
    }
    status.next_due_at = std::max(due, context.clock().system_ms());
  }
  return status;
}

void publish_backup_status(const ModuleContext& context, const BackupShared& shared) {
  auto status = backup_status(context, shared);
  if (!status) return;
  context.publish(Event(EventKind::BackupStatusChanged, std::move(*status)));
}

asio::awaitable<tl::expected<BackupRun, CoreError>> run_backup(std::shared_ptr<ModuleContext> context,
                                                               std::shared_ptr<BackupShared> shared) {
  auto publish = [context, shared]() { publish_backup_status(*context, *shared); };
  co_await run_blocking(context->blocking_pool(), publish);
  auto prepare = [&]() -> tl::expected<ExportTaskInput, CoreError> {
    auto store = context->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    auto state = (*store)->get_setting_or<BackupState>(settings_key::kBackup, BackupState{});
    if (!state) return tl::unexpected(std::move(state.error()));
    if (!state->schedule.folder) return tl::unexpected(CoreError::invalid_input("no backup folder is set"));
    auto passphrase = load_backup_passphrase(**store);
    if (!passphrase) return tl::unexpected(std::move(passphrase.error()));
    if (!*passphrase) return tl::unexpected(CoreError::invalid_input("no backup passphrase is set"));
    return ExportTaskInput{*state->schedule.folder, std::move(**passphrase), std::move(*store),
                           state->schedule.keep, context->clock().system_ms(), shared->disk};
  };
  // The store reads above block as well: they go to the pool with the rest.
  auto work = [prepare = std::move(prepare)]() -> tl::expected<BackupRun, CoreError> {
    auto input = prepare();
    if (!input) return tl::unexpected(std::move(input.error()));
    return export_backup_task(std::move(*input));
  };
  tl::expected<BackupRun, CoreError> outcome = tl::unexpected(CoreError::internal("the backup did not run"));
  try {
    outcome = co_await run_blocking(context->blocking_pool(), std::move(work));
  } catch (const std::exception& error) {
    outcome = tl::unexpected(CoreError::internal(error.what()));
  }
  shared->running.store(false);
  auto record = [context, &outcome]() { record_outcome(*context, outcome); };
  co_await run_blocking(context->blocking_pool(), std::move(record));
  co_await run_blocking(context->blocking_pool(), std::move(publish));
  co_return outcome;
}

void BackupModule::reschedule() const {
  auto status = backup_status(context(), *shared_);
  if (!status || !status->next_due_at || context().clock().system_ms() < *status->next_due_at) return;
  auto executor = context().executor();
  if (!executor) return;
  if (shared_->running.exchange(true)) return;
  auto task = [](std::shared_ptr<ModuleContext> context, std::shared_ptr<BackupShared> shared) -> asio::awaitable<void> {
    auto outcome = co_await run_backup(std::move(context), std::move(shared));
    (void)outcome;
  };
  asio::co_spawn(*executor, task(context_handle(), shared_), asio::detached);
}

void BackupModule::on_unlocked(const std::shared_ptr<Store>& /*store*/) { reschedule(); }

void BackupModule::tick() { reschedule(); }

void BackupModule::on_inventory_changed(const InventoryNotice& notice) {
  if (notice.kind == InventoryNotice::Kind::Restored) reschedule();
}

std::shared_ptr<Module> make_backup_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<BackupModule>(std::move(context));
}

void add_backup_module_methods(methods::MethodRegistry& r) { methods::add_backup_methods(r); }

}  // namespace qor
