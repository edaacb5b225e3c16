#include "hostimport/key_file_credential.hpp"

#include <optional>

#include "qor/base/data_dir.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_batch.hpp"
#include "qor/key_formats/key_files.hpp"
#include "qor/key_formats/key_material.hpp"

namespace qor::hostimport_detail {
namespace {

// For the credential's list entry; none when the file cannot be read or
// holds no key readable without a passphrase.
std::optional<std::string> summary_of_key_file(const std::filesystem::path& path) {
  auto text = read_key_file(path);
  if (!text) return std::nullopt;
  auto summary = key_summary(text->view(), std::nullopt);
  if (!summary) return std::nullopt;
  return std::move(*summary);
}

}  // namespace

tl::expected<Uuid, CoreError> create_key_file_credential(InventoryBatch& batch, const std::string& written,
                                                         const std::string& label) {
  CredentialKeyFields fields;
  fields.key_summary = summary_of_key_file(expand_home(written));
  fields.key_path = written;
  StoredSecret secret{StoredKeyFile{SecretBuffer(std::string_view(written)), std::nullopt, std::nullopt}};
  auto record = batch.create_credential(label, std::move(secret), fields);
  if (!record) return tl::unexpected(std::move(record.error()));
  return record->id;
}

}  // namespace qor::hostimport_detail
