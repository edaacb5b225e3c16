#pragma once

// Backups as a module: the one running flag shared by scheduled backups and
// `runBackupNow`, the disk the files go to, and the due check that the
// unlock, every housekeeping tick and a restore's notice run.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "backup/backup_import.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/base/core_error.hpp"
#include "qor/module/module.hpp"

namespace qor {

class ModuleContext;

// What outlives one request: a scheduled run holds it with the context.
struct BackupShared {
  std::atomic<bool> running{false};
  std::shared_ptr<BackupDisk> disk = system_backup_disk();
};

struct BackupRun {
  std::filesystem::path path;
  std::uint32_t removed = 0;
};

class BackupModule final : public Module {
 public:
  explicit BackupModule(std::shared_ptr<ModuleContext> context)
      : Module(std::move(context)), shared_(std::make_shared<BackupShared>()) {}

  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void tick() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

  const std::shared_ptr<BackupShared>& shared() const noexcept { return shared_; }
  // Tests stand in a disk that refuses writes.
  void set_disk(std::shared_ptr<BackupDisk> disk) { shared_->disk = std::move(disk); }

  // Starts a scheduled run when one is due and none runs; store reads block.
  void reschedule() const;

  // What a backup import reaches of the engine.
  BackupImportPorts import_ports() const;

 private:
  std::shared_ptr<BackupShared> shared_;
};

tl::expected<BackupStatus, CoreError> backup_status(const ModuleContext& context, const BackupShared& shared);
void publish_backup_status(const ModuleContext& context, const BackupShared& shared);
// One automatic backup; the caller holds the running flag, which this
// clears. Records the outcome in the state and the activity log.
asio::awaitable<tl::expected<BackupRun, CoreError>> run_backup(std::shared_ptr<ModuleContext> context,
                                                               std::shared_ptr<BackupShared> shared);

}  // namespace qor
