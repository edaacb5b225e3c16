#include "qor/key_formats/key_material.hpp"

#include <libssh/libssh.h>

#include <cstring>

#include "keys_internal.hpp"
#include "openssh_container.hpp"
#include "qor/base/freed_memory_wipe.hpp"
#include "qor/base/text.hpp"
#include "qor/key_formats/key_files.hpp"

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

}  // namespace

tl::expected<PublicKeyInfo, CoreError> read_key_text(std::string_view text,
                                                     std::optional<std::string_view> passphrase) {
  const auto block = text.size() <= kMaxKeyTextBytes ? keys_detail::private_key_block(text) : std::nullopt;
  if (block && block->view().starts_with(keys_detail::kOpensshBegin)) {
    if (auto container = keys_detail::parse_openssh_container(block->view())) {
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

tl::expected<DecodedKey, KeyError> decode_stored_key(const StoredSecret& secret) {
  if (const auto* key = std::get_if<StoredPrivateKey>(&secret.kind)) {
    return decode_private_key(key->key_text.view(), view_of(key->passphrase));
  }
  if (const auto* file = std::get_if<StoredKeyFile>(&secret.kind)) {
    const std::filesystem::path path = expand_home(file->path.view());
    auto text = read_key_file(path);
    if (!text) {
      return tl::unexpected(KeyError{KeyError::Kind::Unreadable, "cannot read " + path.string() + ": " + text.error()});
    }
    return decode_private_key(text->view(), view_of(file->passphrase));
  }
  return tl::unexpected(KeyError{KeyError::Kind::NotPrivateKey, "no private key is stored"});
}

tl::expected<GeneratedKeyPair, CoreError> generate_key_pair(KeyType type, std::string_view comment) {
  keys_detail::ensure_library();
  const FreedMemoryWipe wipe;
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

tl::expected<SecretBuffer, CoreError> encrypt_private_key(const DecodedKey& key, std::string_view passphrase) {
  // bcrypt rounds of a new key file, as ssh-keygen and the SSH library
  // choose them.
  constexpr std::uint32_t kExportRounds = 16;
  keys_detail::ensure_library();
  const FreedMemoryWipe wipe;
  // The library encrypts with aes128-cbc; the file is sealed here instead,
  // with the cipher ssh-keygen uses, from the library's plain encoding.
  char* exported = nullptr;
  const int written =
      ssh_pki_export_privkey_base64_format(key.native(), nullptr, nullptr, nullptr, &exported, SSH_FILE_FORMAT_OPENSSH);
  if (written != SSH_OK || exported == nullptr) {
    return tl::unexpected(CoreError::internal("key encoding failed: the SSH library could not write the key"));
  }
  const SecretBuffer plain = take_library_text(exported);
  auto named = keys_detail::with_comment(plain.view(), key.public_key().comment);
  if (!named) return tl::unexpected(CoreError::internal("key encoding failed: " + named.error()));
  auto sealed = keys_detail::encrypt_openssh_text(named->view(), passphrase, kExportRounds);
  if (!sealed) return tl::unexpected(CoreError::internal("key encryption failed: " + sealed.error()));
  return std::move(*sealed);
}

}  // namespace qor
