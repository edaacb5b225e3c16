// PEM private keys, read with OpenSSL before the SSH library gets them: it
// tells a wrong passphrase from a damaged file, and names the key's type.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <memory>

#include "keys_internal.hpp"
#include "qor/base/freed_memory_wipe.hpp"
#include "qor/base/secret.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor::keys_detail {
namespace {

using Kind = KeyError::Kind;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

int give_passphrase(char* buffer, int size, int /*writing*/, void* user) {
  const auto* passphrase = static_cast<const std::optional<std::string_view>*>(user);
  if (!*passphrase || (*passphrase)->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, (*passphrase)->data(), (*passphrase)->size());
  return static_cast<int>((*passphrase)->size());
}

// OpenSSL's reason for the last failure, and its error queue emptied.
std::string last_reason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : "unreadable data";
  ERR_clear_error();
  return text;
}

bool is_encrypted_pem(std::string_view text) {
  if (text.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) return true;
  // The legacy PEM encryption of PKCS#1 and SEC1 keys announces itself in a
  // header line, which base64 text can never look like.
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

tl::expected<void, KeyError> check_type(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_ED25519:
      return {};
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t length = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
        ERR_clear_error();
        return key_error(Kind::Unsupported, "EC keys on this curve are not supported");
      }
      const std::string_view name(group, length);
      if (name == "prime256v1" || name == "secp384r1" || name == "secp521r1") return {};
      return key_error(Kind::Unsupported, "EC keys on the curve " + std::string(name) + " are not supported");
    }
    default: {
      const char* name = EVP_PKEY_get0_type_name(key);
      return key_error(Kind::Unsupported, std::string(name != nullptr ? name : "these") + " keys are not supported");
    }
  }
}

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The decoded key as OpenSSL sees it, through its PEM form.
std::unique_ptr<EVP_PKEY, PkeyFree> to_openssl(ssh_key key) {
  const FreedMemoryWipe wipe;
  char* pem = nullptr;
  if (ssh_pki_export_privkey_base64_format(key, nullptr, nullptr, nullptr, &pem, SSH_FILE_FORMAT_PEM) != SSH_OK ||
      pem == nullptr) {
    return nullptr;
  }
  const SecretBuffer text{std::string_view(pem)};
  OPENSSL_cleanse(pem, std::strlen(pem));
  ssh_string_free_char(pem);
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> out(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return out;
}

// The 32 key bytes of an ssh-ed25519 blob.
std::optional<std::span<const std::uint8_t>> ed25519_bytes(const PublicKey& key) {
  ByteReader in(key.blob);
  in.text();
  return in.string();
}

}  // namespace

tl::expected<void, KeyError> check_key_pair(ssh_key_struct* key, const PublicKey& public_key) {
  const bool ed25519 = public_key.algorithm == "ssh-ed25519";
  if (!ed25519 && public_key.algorithm != "ssh-rsa" && !public_key.algorithm.starts_with("ecdsa-sha2-")) return {};
  auto pkey = to_openssl(key);
  if (!pkey) return key_error(Kind::Damaged, "the key is damaged: its private part cannot be checked");
  bool matches = false;
  if (ed25519) {
    // The private key is a seed; the public key must be the one it makes.
    std::array<unsigned char, 32> derived{};
    std::size_t length = derived.size();
    auto stated = ed25519_bytes(public_key);
    matches = EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &length) == 1 && stated &&
              length == stated->size() && std::equal(derived.begin(), derived.end(), stated->begin());
  } else {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    matches = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
  }
  ERR_clear_error();
  if (!matches) return key_error(Kind::Damaged, "the key is damaged: its private part does not match its public key");
  return {};
}

tl::expected<void, KeyError> check_pem_key(std::string_view text, std::optional<std::string_view> passphrase) {
  const bool encrypted = is_encrypted_pem(text);
  if (encrypted && !passphrase) return key_error(Kind::Encrypted, std::string(kKeyIsEncrypted));
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return key_error(Kind::Damaged, "the key could not be read into memory");
  const std::optional<std::string_view> given = encrypted ? passphrase : std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, give_passphrase, const_cast<std::optional<std::string_view>*>(&given)));
  if (!key) {
    const std::string reason = last_reason();
    if (encrypted) return key_error(Kind::WrongPassphrase, std::string(kWrongPassphrase));
    return key_error(Kind::Damaged, "the key is damaged: " + reason);
  }
  ERR_clear_error();
  return check_type(key.get());
}

}  // namespace qor::keys_detail
