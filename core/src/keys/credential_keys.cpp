#include "qor/keys/credential_keys.hpp"

#include <unicode/utf8.h>

#include <filesystem>
#include <system_error>

#include "key_formats/keys_internal.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/json/writer.hpp"
#include "qor/key_formats/key_import.hpp"
#include "qor/key_formats/key_material.hpp"
#include "qor/key_formats/private_key.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

// "qor-" and the label, each white space character a "-", other control
// characters left out.
std::string default_comment(std::string_view label) {
  std::string out = "qor-";
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(label.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(label.data(), i, length, c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      out += '-';
    } else if (c >= 0 && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      continue;
    } else {
      out.append(label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string generated_detail(const Uuid& id, std::string_view fingerprint) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("credentialId");
  out.string(id.to_string());
  out.key("fingerprint");
  out.string(fingerprint);
  out.end_object();
  return text;
}

std::string credential_detail(const Uuid& id) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("credentialId");
  out.string(id.to_string());
  out.end_object();
  return text;
}

tl::unexpected<CoreError> cannot_write_error(const std::filesystem::path& path, std::error_code code) {
  return refuse("cannot write " + path.string() + ": " + CoreError::io(code).message());
}

// The stored key, encrypted anew with the export passphrase, and the line of
// its public key.
struct ExportedKey {
  SecretBuffer private_text;
  std::string public_line;
};

tl::expected<ExportedKey, CoreError> encrypt_for_export(const StoredSecret& secret, const SecretBuffer& passphrase) {
  const auto* key = std::get_if<StoredPrivateKey>(&secret.kind);
  if (key == nullptr) return refuse("only keys stored in the vault can be exported");
  auto decoded = decode_private_key(key->key_text.view(), view_of(key->passphrase));
  if (!decoded) return refuse("the key could not be read: " + decoded.error().message);
  if (char_count(passphrase.view()) < 8) return refuse("the passphrase must be at least 8 characters");
  auto text = encrypt_private_key(*decoded, passphrase.view());
  if (!text) return tl::unexpected(std::move(text.error()));
  return ExportedKey{std::move(*text), public_key_info(decoded->public_key()).openssh};
}

}  // namespace

tl::expected<CredentialRecord, CoreError> create_credential(Store& store, const CredentialInput& input) {
  if (!input.secret) return refuse("a new credential needs a secret");
  auto imported = import_credential_secret(*input.secret);
  if (!imported) return tl::unexpected(std::move(imported.error()));
  return create_credential(store, input.label, std::move(imported->secret), imported->fields);
}

tl::expected<CredentialRecord, CoreError> update_credential(Store& store, const Uuid& id,
                                                            const CredentialInput& input) {
  if (!input.secret) return update_credential(store, id, input.label, std::nullopt);
  auto imported = import_credential_secret(*input.secret);
  if (!imported) return tl::unexpected(std::move(imported.error()));
  return update_credential(store, id, input.label,
                           SecretReplacement{std::move(imported->secret), std::move(imported->fields)});
}

tl::expected<CredentialRecord, CoreError> generate_credential_key(Store& store, std::string_view label, KeyType type,
                                                                  std::string_view comment, const KeyActivityLog& log) {
  auto pair = generate_key_pair(type, comment);
  if (!pair) return tl::unexpected(std::move(pair.error()));
  CredentialKeyFields fields;
  fields.key_summary = pair->info.summary;
  fields.public_key = pair->info.openssh;
  fields.key_type = pair->info.algorithm;
  fields.key_bits = pair->info.bits;
  fields.generated = true;
  StoredSecret secret{StoredPrivateKey{std::move(pair->private_text), std::nullopt, std::nullopt}};
  auto record = create_credential(store, label, std::move(secret), fields);
  if (!record) return record;
  const std::string type_text =
      type == KeyType::Ed25519 ? std::string("ed25519") : "RSA " + std::to_string(pair->info.bits);
  if (log) {
    log(ActivityKind::KeyGenerated, "Generated " + type_text + " key " + record->label,
        generated_detail(record->id, pair->info.summary));
  }
  return record;
}

tl::expected<CredentialRecord, CoreError> generate_key(Store& store, const GenerateKeyInput& input,
                                                       const KeyActivityLog& log) {
  const std::string_view label = trim_white_space(input.label);
  if (label.empty()) return refuse("enter a name for the key");
  const std::string_view given = input.comment ? trim_white_space(*input.comment) : std::string_view();
  const std::string comment = given.empty() ? default_comment(label) : std::string(given);
  return generate_credential_key(store, label, input.key_type, comment, log);
}

tl::expected<std::string, CoreError> get_public_key(Store& store, const Uuid& credential_id) {
  auto stored = credential_secret(store, credential_id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto info = secret_public_key(stored->secret);
  if (!info) return tl::unexpected(std::move(info.error()));
  auto record = get_credential(store, credential_id);
  if (!record) return tl::unexpected(std::move(record.error()));
  if (!record->public_key) {
    // Only a convenience for later listings; the answer stands without it.
    (void)set_credential_public_key(store, credential_id, info->openssh, info->algorithm, info->bits);
  }
  return info->openssh;
}

tl::expected<void, CoreError> export_key(Store& store, const Uuid& credential_id, std::string_view path,
                                         const SecretBuffer& passphrase, const KeyActivityLog& log) {
  if (auto record = get_credential(store, credential_id); !record) return tl::unexpected(std::move(record.error()));
  auto stored = credential_secret(store, credential_id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto exported = encrypt_for_export(stored->secret, passphrase);
  if (!exported) return tl::unexpected(std::move(exported.error()));
  const std::filesystem::path target = expand_home(trim_white_space(path));
  if (!target.is_absolute()) return refuse("choose where to save the key");
  // Each file is replaced whole: a failed write leaves the old file, never a
  // torn key.
  if (auto written = write_file_atomic(target, exported->private_text.bytes(), 0600); !written) {
    return cannot_write_error(target, written.error());
  }
  std::filesystem::path public_file = target;
  public_file += ".pub";
  if (auto written = write_file_atomic(public_file, exported->public_line + "\n", 0644); !written) {
    return cannot_write_error(public_file, written.error());
  }
  if (log) {
    log(ActivityKind::KeyExported, "Exported key " + stored->label + " to " + target.string(),
        credential_detail(credential_id));
  }
  return {};
}

tl::expected<KeyCredential, CoreError> load_credential_key(Store& store, const Uuid& credential_id) {
  auto record = get_credential(store, credential_id);
  if (!record) return tl::unexpected(std::move(record.error()));
  auto stored = credential_secret(store, credential_id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto info = secret_public_key(stored->secret);
  if (!info) return tl::unexpected(std::move(info.error()));
  if (auto decoded = decode_stored_key(stored->secret); !decoded) {
    // A key file that is gone or unreadable is not a passphrase question.
    if (decoded.error().kind == KeyError::Kind::Unreadable) return refuse(decoded.error().message);
    return refuse("\"" + stored->label +
                  "\" has a passphrase that is not stored, so the app cannot log in with it on its own");
  }
  if (record->public_key != info->openssh) {
    (void)set_credential_public_key(store, credential_id, info->openssh, info->algorithm, info->bits);
  }
  return KeyCredential{std::move(stored->label), std::move(*info), credential_id};
}

}  // namespace qor
