// The readers of backup files over arbitrary bytes: the header line, the
// plain body's digest, the upgrade of older payloads and the payload
// reader. Every input must end in a header or a refusal without fault; a
// header that passes must name an accepted format and version, and a
// payload read from the body must write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qor/backup/backup_format.hpp"
#include "qor/json/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = qor::check_backup_header(bytes);
  if (!file) return 0;
  const qor::BackupHeader& header = file->header;
  if (header.version < 1 || header.version > qor::kBackupVersion) std::abort();
  if (header.format != qor::kBackupFormat && header.format != qor::kLegacyBackupFormat) std::abort();
  if (header.encrypted) {
    (void)qor::check_seal_params(header);
    return 0;
  }
  (void)qor::check_plain_body(*file);
  // The digest stands in the way of most bodies: read them either way.
  auto payload = qor::read_backup_plaintext(file->body, header.version);
  if (!payload) return 0;
  const std::string text = qor::json::to_json(*payload);
  auto again = qor::read_backup_plaintext(text, qor::kBackupVersion);
  if (!again || qor::json::to_json(*again) != text) std::abort();
  return 0;
}
