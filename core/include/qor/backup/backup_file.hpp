#pragma once

// Backup files whole: writing one (encrypted under a passphrase, or plain),
// reading one back, and the disk around them: the bounded read of a file the
// user named, the two ways of putting a file in place, the names of
// scheduled backups and the pruning of old ones. Key derivation and disk
// work block: callers run these on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"

namespace qor {

struct BackupWriteOptions {
  std::vector<BackupCategory> categories;
  // Present: an encrypted file. An empty one is refused, never a plain file.
  const SecretBuffer* passphrase = nullptr;
  std::int64_t created_at = 0;
  bool automatic = false;
};

// The random values of one encrypted file; tests give their own to build a
// file whose bytes they know.
struct SealRandom {
  std::array<std::byte, kBackupSaltBytes> salt{};
  std::array<std::byte, kBackupNonceBytes> nonce{};
  static SealRandom fresh();
};

tl::expected<std::string, CoreError> write_backup(const BackupPayload& payload, const BackupWriteOptions& options);
tl::expected<std::string, CoreError> write_backup(const BackupPayload& payload, const BackupWriteOptions& options,
                                                  const SealRandom& random);

struct OpenedBackup {
  BackupHeader header;
  BackupPayload payload;
};
tl::expected<OpenedBackup, CoreError> read_backup(std::string_view bytes, const SecretBuffer* passphrase);

// Argon2id: the cipher key in bytes 0 to 31, the check value in 32 to 63.
tl::expected<SecretBuffer, CoreError> derive_backup_key(std::span<const std::byte> passphrase,
                                                        std::span<const std::byte> salt, std::uint32_t memory_kib,
                                                        std::uint32_t passes, std::uint32_t lanes);

// A whole backup file named by the user: a regular file of at most 1 GiB.
tl::expected<std::string, CoreError> read_backup_file(const std::string& path);

// How files reach the disk; tests stand in a folder that cannot be written.
class BackupDisk {
 public:
  virtual ~BackupDisk() = default;
  // Replaces `path` whole (the old file or the complete new one).
  virtual tl::expected<void, std::error_code> write_replacing(const std::filesystem::path& path,
                                                              std::string_view bytes) = 0;
  // Puts the file only where no file stands (EEXIST otherwise).
  virtual tl::expected<void, std::error_code> write_new(const std::filesystem::path& path, std::string_view bytes) = 0;
};
std::shared_ptr<BackupDisk> system_backup_disk();

// An interactive export's file: "choose a file name", "cannot write <path>: <error>".
tl::expected<void, CoreError> write_backup_file(BackupDisk& disk, const std::string& path, std::string_view bytes);

// "qor-backup-YYYYMMDD-HHMMSS.qor" of a UTC time in milliseconds.
std::string scheduled_backup_name(std::int64_t created_at_ms);

// A scheduled file in `folder`, named for `created_at_ms`, never over an
// existing file: a name already taken moves on by a second, so two backups
// in one second both stay and the names still sort by time. Gives the path.
tl::expected<std::filesystem::path, CoreError> write_scheduled_backup(BackupDisk& disk,
                                                                      const std::filesystem::path& folder,
                                                                      std::int64_t created_at_ms,
                                                                      std::string_view bytes);

// Deletes the automatic backups of `folder` beyond the newest `keep` (at
// least one stays). Gives how many went.
tl::expected<std::uint32_t, CoreError> prune_old_backups(const std::filesystem::path& folder, std::uint32_t keep);

std::string program_version();

}  // namespace qor
