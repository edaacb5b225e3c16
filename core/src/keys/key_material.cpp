#include "qor/keys/key_material.hpp"

#include <libssh/libssh.h>
#include <unicode/utf8.h>

#include <cstring>

#include "keys_internal.hpp"
#include "openssh_container.hpp"
#include "qor/base/text.hpp"
#include "qor/json/writer.hpp"
#include "qor/keys/key_files.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

// The library's string, copied into a wiping buffer and wiped where it was.
SecretBuffer take_library_text(char* text) {
  SecretBuffer out{std::string_view(text)};
  secure_wipe(text, std::strlen(text));
  ssh_string_free_char(text);
  return out;
}

tl::expected<PublicKeyInfo, CoreError> key_file_public_key(const StoredKeyFile& file) {
  const std::filesystem::path path = expand_home(file.path.view());
  if (auto text = read_key_file(path)) {
    if (auto info = read_key_text(text->view(), view_of(file.passphrase))) return info;
  }
  const std::string public_path = path.string() + ".pub";
  auto line = read_key_file(public_path);
  if (!line) return refuse("the public key of " + path.string() + " could not be read");
  auto key = parse_public_key_line(trim_white_space(line->view()));
  if (!key) return refuse(public_path + ": " + key.error());
  return public_key_info(*key);
}

// The private key of a key credential, decoded with what is stored.
tl::expected<DecodedKey, KeyError> decode_stored_key(const StoredSecret& secret) {
  if (const auto* key = std::get_if<StoredPrivateKey>(&secret.kind)) {
    return decode_private_key(key->key_text.view(), view_of(key->passphrase));
  }
  if (const auto* file = std::get_if<StoredKeyFile>(&secret.kind)) {
    auto text = read_key_file(expand_home(file->path.view()));
    if (!text) return tl::unexpected(KeyError{KeyError::Kind::Damaged, text.error()});
    return decode_private_key(text->view(), view_of(file->passphrase));
  }
  return tl::unexpected(KeyError{KeyError::Kind::NotPrivateKey, "no private key is stored"});
}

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

}  // namespace

tl::expected<PublicKeyInfo, CoreError> read_key_text(std::string_view text,
                                                     std::optional<std::string_view> passphrase) {
  const std::string_view key = trim_white_space(text);
  if (text.size() <= kMaxKeyTextBytes && key.starts_with(keys_detail::kOpensshBegin)) {
    if (auto container = keys_detail::parse_openssh_container(key)) {
      if (auto stated = parse_public_key_blob(container->public_blob)) {
        stated->comment = keys_detail::openssh_comment(*container).value_or("");
        return public_key_info(*stated);
      }
    }
  }
  auto decoded = decode_private_key(text, passphrase);
  if (!decoded) return refuse("the key could not be read: " + decoded.error().message);
  return public_key_info(decoded->public_key());
}

tl::expected<std::string, CoreError> key_summary(std::string_view text, std::optional<std::string_view> passphrase) {
  auto decoded = decode_private_key(text, passphrase);
  if (!decoded) {
    if (is_encrypted_key_error(decoded.error())) return refuse("the key is encrypted: enter its passphrase");
    return refuse("the key could not be read: " + decoded.error().message);
  }
  return decoded->public_key().algorithm + " " + fingerprint_text(decoded->public_key());
}

tl::expected<PublicKeyInfo, CoreError> secret_public_key(const StoredSecret& secret) {
  struct Visitor {
    tl::expected<PublicKeyInfo, CoreError> operator()(const StoredPrivateKey& key) const {
      return read_key_text(key.key_text.view(), view_of(key.passphrase));
    }
    tl::expected<PublicKeyInfo, CoreError> operator()(const StoredKeyFile& file) const {
      return key_file_public_key(file);
    }
    tl::expected<PublicKeyInfo, CoreError> operator()(const StoredAgent&) const {
      return refuse("keys held by an SSH agent cannot be installed from here");
    }
    tl::expected<PublicKeyInfo, CoreError> operator()(const StoredPassword&) const {
      return refuse("a password has no public key");
    }
  };
  return std::visit(Visitor{}, secret.kind);
}

tl::expected<GeneratedKeyPair, CoreError> generate_key_pair(KeyType type, std::string_view comment) {
  keys_detail::ensure_library();
  ssh_key key = nullptr;
  const int rc = type == KeyType::Ed25519 ? ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key)
                                          : ssh_pki_generate(SSH_KEYTYPE_RSA, 4096, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return tl::unexpected(CoreError::internal("key generation failed: the SSH library could not make the key"));
  }
  char* exported = nullptr;
  const int written =
      ssh_pki_export_privkey_base64_format(key, nullptr, nullptr, nullptr, &exported, SSH_FILE_FORMAT_OPENSSH);
  ssh_key_free(key);
  if (written != SSH_OK || exported == nullptr) {
    return tl::unexpected(CoreError::internal("key encoding failed: the SSH library could not write the key"));
  }
  const SecretBuffer plain = take_library_text(exported);
  auto text = keys_detail::with_comment(plain.view(), comment);
  if (!text) return tl::unexpected(CoreError::internal("key encoding failed: " + text.error()));
  auto decoded = decode_private_key(text->view(), std::nullopt);
  if (!decoded) return tl::unexpected(CoreError::internal("key encoding failed: " + decoded.error().message));
  return GeneratedKeyPair{std::move(*text), public_key_info(decoded->public_key())};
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
  auto record = store.create_credential(label, std::move(secret), fields);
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
  auto stored = store.credential_secret(credential_id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto info = secret_public_key(stored->secret);
  if (!info) return tl::unexpected(std::move(info.error()));
  auto record = store.get_credential(credential_id);
  if (!record) return tl::unexpected(std::move(record.error()));
  if (!record->public_key) {
    // Only a convenience for later listings; the answer stands without it.
    (void)store.set_credential_public_key(credential_id, info->openssh, info->algorithm, info->bits);
  }
  return info->openssh;
}

tl::expected<KeyCredential, CoreError> load_credential_key(Store& store, const Uuid& credential_id) {
  auto record = store.get_credential(credential_id);
  if (!record) return tl::unexpected(std::move(record.error()));
  auto stored = store.credential_secret(credential_id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto info = secret_public_key(stored->secret);
  if (!info) return tl::unexpected(std::move(info.error()));
  if (!decode_stored_key(stored->secret)) {
    return refuse("\"" + stored->label +
                  "\" has a passphrase that is not stored, so the app cannot log in with it on its own");
  }
  if (record->public_key != info->openssh) {
    (void)store.set_credential_public_key(credential_id, info->openssh, info->algorithm, info->bits);
  }
  return KeyCredential{std::move(stored->label), std::move(*info), credential_id};
}

}  // namespace qor
