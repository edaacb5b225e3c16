// Whole backup files: the encrypted half of the format, and the disk.

#include "qor/backup/backup_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "qor/base/base64.hpp"
#include "qor/base/files.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/json/codec.hpp"
#include "qor/log/log.hpp"
#include "qor/sync/sync_planner.hpp"
#include "qor/vault/key_protection.hpp"

namespace qor {
namespace {

constexpr Logger kBackupLog{"qor::backup"};

tl::unexpected<CoreError> invalid(std::string text) { return tl::unexpected(CoreError::invalid_input(std::move(text))); }

std::span<const std::byte> as_bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// The compact payload JSON holds every secret of the file: wiped over its
// whole capacity when it goes.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.capacity()); }
};

std::string system_message(const std::error_code& code) { return CoreError::io(code).detail(); }

tl::expected<std::string, CoreError> write_encrypted(const BackupPayload& payload, const BackupWriteOptions& options,
                                                     const SealRandom& random) {
  const SecretBuffer& passphrase = *options.passphrase;
  if (count_characters(passphrase.view()) < 8) return invalid(std::string(backup_text::kShortPassphrase));
  WipedText plain{json::to_json(payload)};
  auto derived = derive_backup_key(passphrase.bytes(), random.salt, kBackupKdfMemoryKib, kBackupKdfPasses,
                                   kBackupKdfLanes);
  if (!derived) return tl::unexpected(std::move(derived.error()));
  BackupHeader header;
  header.format = std::string(kBackupFormat);
  header.version = kBackupVersion;
  header.created_at = options.created_at;
  header.app_version = program_version();
  header.encrypted = true;
  header.secrets_included = !payload.credentials.empty();
  header.categories = options.categories;
  header.automatic = options.automatic;
  header.kdf = KdfHeader{std::string(kBackupKdfAlgorithm), kBackupKdfMemoryKib, kBackupKdfPasses,
                         kBackupKdfLanes,  base64_encode(random.salt),
                         base64_encode(derived->bytes().subspan(kBackupKeyBytes, kBackupCheckBytes))};
  header.cipher = CipherHeader{std::string(kBackupCipherAlgorithm), base64_encode(random.nonce)};
  std::string file = json::to_json(header);
  const std::size_t line_bytes = file.size();
  auto sealed = aead_seal(derived->bytes().subspan(0, kBackupKeyBytes), random.nonce, as_bytes(plain.text),
                          as_bytes(std::string_view(file.data(), line_bytes)));
  if (!sealed) return tl::unexpected(std::move(sealed.error()));
  file.push_back('\n');
  file.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return file;
}

tl::expected<BackupPayload, CoreError> open_encrypted(const CheckedBackup& file, const SecretBuffer* passphrase) {
  if (passphrase == nullptr || passphrase->empty()) return invalid(std::string(backup_text::kNeedsPassphrase));
  auto params = check_seal_params(file.header);
  if (!params) return tl::unexpected(std::move(params.error()));
  auto derived = derive_backup_key(passphrase->bytes(), params->salt, params->memory_kib, params->passes,
                                   params->lanes);
  if (!derived) return tl::unexpected(std::move(derived.error()));
  // Compared whole before deciding: no early exit at the first difference.
  if (sodium_memcmp(derived->data() + kBackupKeyBytes, params->check.data(), kBackupCheckBytes) != 0) {
    return tl::unexpected(CoreError::wrong_password());
  }
  auto plain = aead_open(derived->bytes().subspan(0, kBackupKeyBytes), params->nonce, as_bytes(file.body),
                         as_bytes(file.header_line));
  if (!plain) return tl::unexpected(backup_damaged());
  return read_backup_plaintext(plain->view(), file.header.version);
}

}  // namespace

std::string program_version() {
#ifdef QOR_VERSION
  return QOR_VERSION;
#else
  return "0.0.0";
#endif
}

SealRandom SealRandom::fresh() {
  SealRandom random;
  randombytes_buf(random.salt.data(), random.salt.size());
  randombytes_buf(random.nonce.data(), random.nonce.size());
  return random;
}

tl::expected<SecretBuffer, CoreError> derive_backup_key(std::span<const std::byte> passphrase,
                                                        std::span<const std::byte> salt, std::uint32_t memory_kib,
                                                        std::uint32_t passes, std::uint32_t lanes) {
  expect_off_runtime("a backup file's Argon2 passphrase derivation");
  auto derived = argon2_derive(Argon2Variant::Id, passphrase, salt, Argon2Costs{memory_kib, passes, lanes},
                               kBackupKeyBytes + kBackupCheckBytes);
  if (!derived) return tl::unexpected(CoreError::internal(std::move(derived.error())));
  return std::move(*derived);
}

tl::expected<std::string, CoreError> write_backup(const BackupPayload& payload, const BackupWriteOptions& options) {
  return write_backup(payload, options, SealRandom::fresh());
}

tl::expected<std::string, CoreError> write_backup(const BackupPayload& payload, const BackupWriteOptions& options,
                                                  const SealRandom& random) {
  if (options.passphrase != nullptr) return write_encrypted(payload, options, random);
  return write_plain_backup(payload,
                            PlainBackupOptions{options.categories, options.created_at, options.automatic,
                                               program_version()});
}

tl::expected<OpenedBackup, CoreError> read_backup(std::string_view bytes, const SecretBuffer* passphrase) {
  auto file = check_backup_header(bytes);
  if (!file) return tl::unexpected(std::move(file.error()));
  tl::expected<BackupPayload, CoreError> payload = tl::unexpected(backup_damaged());
  if (file->header.encrypted) {
    payload = open_encrypted(*file, passphrase);
  } else {
    if (auto digest = check_plain_body(*file); !digest) return tl::unexpected(std::move(digest.error()));
    payload = read_backup_plaintext(file->body, file->header.version);
    if (payload) {
      payload->credentials.clear();
      payload->key_deployments.clear();
    }
  }
  if (!payload) return tl::unexpected(std::move(payload.error()));
  return OpenedBackup{std::move(file->header), std::move(*payload)};
}

tl::expected<std::string, CoreError> read_backup_file(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code) return invalid("cannot read " + path + ": " + system_message(code));
  if (!std::filesystem::is_regular_file(status)) return invalid(path + " is not a file");
  const auto size = std::filesystem::file_size(path, code);
  if (code) return invalid("cannot read " + path + ": " + system_message(code));
  if (size > kMaxBackupFileBytes) return invalid("the file is too large to be a Qorvane backup");
  // The bounded read refuses a file that grew past the limit since the look.
  auto bytes = read_bounded_file(path, kMaxBackupFileBytes);
  if (!bytes) {
    if (bytes.error().starts_with("the file is too large")) return invalid("the file is too large to be a Qorvane backup");
    if (bytes.error() == "not a regular file") return invalid(path + " is not a file");
    return invalid("cannot read " + path + ": " + bytes.error());
  }
  return std::move(*bytes);
}

namespace {

class SystemBackupDisk final : public BackupDisk {
 public:
  tl::expected<void, std::error_code> write_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes) override {
    return write_file_atomic(path, bytes, 0600);
  }
  tl::expected<void, std::error_code> write_new(const std::filesystem::path& path, std::string_view bytes) override {
    return write_new_file(path, as_bytes(bytes), 0600);
  }
};

}  // namespace

std::shared_ptr<BackupDisk> system_backup_disk() { return std::make_shared<SystemBackupDisk>(); }

tl::expected<void, CoreError> write_backup_file(BackupDisk& disk, const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return invalid("choose a file name");
  if (auto written = disk.write_replacing(target, bytes); !written) {
    return invalid("cannot write " + path + ": " + system_message(written.error()));
  }
  return {};
}

std::string scheduled_backup_name(std::int64_t created_at_ms) {
  const std::int64_t seconds = created_at_ms < 0 ? 0 : created_at_ms / 1000;
  return "qor-backup-" + utc_timestamp_text(seconds) + ".qor";
}

tl::expected<std::filesystem::path, CoreError> write_scheduled_backup(BackupDisk& disk,
                                                                      const std::filesystem::path& folder,
                                                                      std::int64_t created_at_ms,
                                                                      std::string_view bytes) {
  // A minute of taken names means something else fills the folder.
  constexpr int kTries = 60;
  std::error_code last;
  for (int i = 0; i < kTries; ++i) {
    const auto path = folder / scheduled_backup_name(created_at_ms + std::int64_t{i} * 1000);
    auto written = disk.write_new(path, bytes);
    if (written) return path;
    last = written.error();
    if (last != std::errc::file_exists) break;
  }
  const auto path = folder / scheduled_backup_name(created_at_ms);
  return invalid("cannot write " + path.string() + ": " + system_message(last));
}

tl::expected<std::uint32_t, CoreError> prune_old_backups(const std::filesystem::path& folder, std::uint32_t keep) {
  struct Candidate {
    std::string name;
    std::filesystem::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code code;
  std::filesystem::directory_iterator it(folder, code), end;
  if (code) return tl::unexpected(CoreError::internal(system_message(code)));
  std::vector<char> head(kMaxHeaderLineBytes + 1);
  for (; it != end; it.increment(code)) {
    if (code) return tl::unexpected(CoreError::internal(system_message(code)));
    const std::string name = it->path().filename().string();
    if (!is_backup_file_name(name)) continue;
    const auto type = it->symlink_status(code).type();
    if (code) return tl::unexpected(CoreError::internal(system_message(code)));
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::symlink) continue;
    auto got = read_regular_file(it->path(), head);
    if (!got) return tl::unexpected(CoreError::internal(std::move(got.error())));
    auto header = check_backup_header(std::string_view(head.data(), *got));
    // Manual exports are never pruned, whatever their name.
    if (!header || !header->header.automatic) continue;
    candidates.push_back({name, it->path()});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.name > b.name; });
  const std::size_t kept = std::max<std::uint32_t>(keep, 1);
  std::uint32_t removed = 0;
  for (std::size_t i = kept; i < candidates.size(); ++i) {
    std::error_code gone;
    if (!std::filesystem::remove(candidates[i].path, gone) || gone) {
      kBackupLog.warn("could not remove an old backup: " + (gone ? system_message(gone) : std::string("not found")),
                      {{"path", candidates[i].path.string()}});
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace qor
