#pragma once

// The bytes of a backup file that need no key: the header line and its
// checks, the plain body and its digest, the upgrade of older bodies and the
// payload they hold, and the counts of a payload. Files come from anywhere,
// so every reader here treats its input as hostile. The encrypted half,
// which derives keys, is backup_file.hpp; each section's cut to the chosen
// categories is its backup part's (qor/store/backup_parts.hpp).
//
// A file is one header line (compact JSON, at most 65,535 bytes), a newline,
// and the body: the payload's indented JSON for a plain file, the cipher
// output of its compact JSON for an encrypted one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/backup/backup_records.hpp"
#include "qor/base/core_error.hpp"
#include "qor/json/value.hpp"

namespace qor {

inline constexpr std::string_view kBackupFormat = "qor-backup";
// The tag of files written under the program's earlier name.
inline constexpr std::string_view kLegacyBackupFormat = "tavimox-backup";
inline constexpr std::uint32_t kBackupVersion = 3;
inline constexpr std::size_t kMaxHeaderLineBytes = 65535;
inline constexpr std::size_t kMaxBackupFileBytes = std::size_t{1} << 30;
// What a body's parsed value may take in memory: this many times the body,
// and a little more for the smallest files. Real payloads take under four
// times their compact text; a body of many tiny values (`[[],[],...]`)
// takes sixteen and more, and is refused before it does.
inline constexpr std::size_t kBackupValueBytesPerByte = 6, kBackupValueSpareBytes = std::size_t{64} << 10;
// And never more than this, whatever the file's size: a file near the size
// limit could otherwise take six gibibytes. A backup of 20,000 hosts, 1,000
// credentials and 100,000 activity entries (26 MB of compact JSON) takes
// 81 MiB once parsed; this is over twelve times that.
inline constexpr std::size_t kBackupValueCeilingBytes = std::size_t{1024} << 20;
// What a body of that many bytes may take once parsed: the lesser bound.
constexpr std::size_t backup_value_budget(std::size_t body_bytes, std::size_t ceiling = kBackupValueCeilingBytes) {
  const std::size_t relative = body_bytes * kBackupValueBytesPerByte + kBackupValueSpareBytes;
  return relative < ceiling ? relative : ceiling;
}
inline constexpr std::string_view kPlainBackupNote =
    "Exported without a passphrase: no passwords or keys are in this file. Hosts keep their other settings but have "
    "no saved login.";

// What the written key derivation costs, and what a read header may ask for.
inline constexpr std::uint32_t kBackupKdfMemoryKib = 65536, kBackupKdfPasses = 3, kBackupKdfLanes = 1;
inline constexpr std::uint32_t kMinBackupKdfMemoryKib = 8192, kMaxBackupKdfMemoryKib = 1048576;
inline constexpr std::uint32_t kMaxBackupKdfPasses = 20, kMaxBackupKdfLanes = 8;
// Memory times passes, in KiB: each bound alone still lets a header ask for
// the most of both at once (a gibibyte over twenty passes holds one try for
// half a minute). A gibibyte over three passes, or that work spread
// otherwise, is the most a file may ask for; written files ask for 1/16 of it.
inline constexpr std::uint64_t kMaxBackupKdfWorkKib = std::uint64_t{kMaxBackupKdfMemoryKib} * 3;
inline constexpr std::size_t kBackupSaltBytes = 16, kMinBackupSaltBytes = 8, kBackupCheckBytes = 32,
                             kBackupNonceBytes = 24, kBackupKeyBytes = 32;
inline constexpr std::string_view kBackupKdfAlgorithm = "argon2id";
inline constexpr std::string_view kBackupCipherAlgorithm = "xchacha20poly1305";

namespace backup_text {
inline constexpr std::string_view kNotBackup = "this is not a Qorvane backup file";
inline constexpr std::string_view kDamaged =
    "the backup file has been changed or damaged since it was written, so it cannot be read";
inline constexpr std::string_view kNeedsPassphrase = "this backup is encrypted: enter its passphrase";
inline constexpr std::string_view kUnknownMethod = "this backup uses an encryption method this version does not know";
inline constexpr std::string_view kShortPassphrase = "the passphrase must be at least 8 characters";
inline constexpr std::string_view kPlainWithCredentials = "a file without a passphrase cannot hold credentials";
inline constexpr std::string_view kContentsPrefix = "the backup's contents could not be read: ";
}  // namespace backup_text

CoreError backup_damaged();

// The first stage of every read: the header, the header line as stored (the
// cipher's associated data) and the body. Views into `bytes`.
struct CheckedBackup {
  BackupHeader header;
  std::string_view header_line;
  std::string_view body;
};
tl::expected<CheckedBackup, CoreError> check_backup_header(std::string_view bytes);

// The decoded key derivation and cipher values of an encrypted header, in
// the order the reader checks them.
struct SealParams {
  std::uint32_t memory_kib = 0, passes = 0, lanes = 0;
  std::vector<std::byte> salt;
  std::vector<std::byte> check;
  std::vector<std::byte> nonce;
};
tl::expected<SealParams, CoreError> check_seal_params(const BackupHeader& header);

// A plain body against its digest (absent only in version 1).
tl::expected<void, CoreError> check_plain_body(const CheckedBackup& file);

// The body's plaintext (decrypted, or a plain body) as the payload of the
// current version: parsed with the nesting limit and within the memory
// budget (`ceiling` as its top), upgraded, read.
tl::expected<BackupPayload, CoreError> read_backup_plaintext(std::string_view text, std::uint32_t version,
                                                             std::size_t ceiling = kBackupValueCeilingBytes);

// Rewrites a version-1 or version-2 payload value into the version-3 shape.
tl::expected<json::Value, CoreError> upgrade_backup_payload(std::uint32_t version, json::Value payload);

// A plain file, from a payload holding no credentials.
struct PlainBackupOptions {
  std::vector<BackupCategory> categories;
  std::int64_t created_at = 0;
  bool automatic = false;
  std::string app_version;
};
tl::expected<std::string, CoreError> write_plain_backup(const BackupPayload& payload, const PlainBackupOptions& options);

std::string sha256_hex(std::string_view bytes);

// Names of scheduled backups: "qor-backup-" 8 digits "-" 6 digits ".qor".
bool is_backup_file_name(std::string_view name);

// Characters (Unicode scalar values) of UTF-8 text; a broken sequence counts
// one per byte.
std::size_t count_characters(std::string_view text);

BackupInfo backup_info_from_header(const BackupHeader& header, std::string path);

BackupCounts count_backup_payload(const BackupPayload& payload);
// What a replacing import of these categories deletes: the records of the
// store's payload `all` that its copy `kept`, emptied for the replace, no
// longer holds.
BackupCounts replace_deletion_counts(const BackupPayload& all, const BackupPayload& kept,
                                     std::span<const BackupCategory> categories);
// A deep copy: stored secrets do not copy by themselves.
BackupPayload clone_payload(const BackupPayload& payload);
CredentialBackup clone_credential(const CredentialBackup& credential);
// "1 host, 2 groups, app settings", or "nothing".
std::string backup_counts_text(const BackupCounts& counts);
json::Value backup_counts_value(const BackupCounts& counts);
// The categories in their canonical order, each once.
std::vector<BackupCategory> canonical_categories(std::span<const BackupCategory> categories);
bool has_category(std::span<const BackupCategory> categories, BackupCategory category);

}  // namespace qor
