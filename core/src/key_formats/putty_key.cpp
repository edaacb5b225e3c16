// PuTTY key files (".ppk"), versions 2 and 3: a text header, the public key
// and the private fields in base64, and a MAC over both. Version 2 derives
// its keys with SHA-1 and checks with HMAC-SHA-1; version 3 derives them
// with Argon2 and checks with HMAC-SHA-256. Encrypted files use AES-256-CBC.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <charconv>

#include "encoding.hpp"
#include "keys_internal.hpp"
#include "openssh_container.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/key_formats/byte_reader.hpp"
#include "qor/vault/key_protection.hpp"

namespace qor::keys_detail {
namespace {

using Kind = KeyError::Kind;

constexpr std::uint32_t kMaxBase64Lines = 4096;

tl::unexpected<KeyError> damaged(std::string_view what) {
  return key_error(Kind::Damaged, "the PuTTY key file is damaged: " + std::string(what));
}

struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::string encryption;
  std::string comment;
  SecretBuffer public_blob;
  std::string kdf;  // version 3 with encryption: "Argon2id", "Argon2i" or "Argon2d"
  std::uint32_t memory = 0, passes = 0, lanes = 0;
  std::vector<std::uint8_t> salt;
  SecretBuffer private_blob;
  std::vector<std::uint8_t> mac;
};

// "Name: value" lines in their fixed order.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view text) : in_(text) {}

  std::optional<std::string_view> value(std::string_view name) {
    auto line = in_.line();
    if (!line || !line->starts_with(name) || line->substr(name.size()).substr(0, 2) != ": ") return std::nullopt;
    return line->substr(name.size() + 2);
  }

  std::optional<std::uint32_t> number(std::string_view name) {
    auto text = value(name);
    if (!text) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
  }

  // "Name-Lines: N" and N lines of base64.
  std::optional<SecretBuffer> base64_lines(std::string_view name) {
    auto count = number(name);
    if (!count || *count > kMaxBase64Lines) return std::nullopt;
    SecretBuffer joined;
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto line = in_.line();
      if (!line) return std::nullopt;
      joined.append(*line);
    }
    return base64_decode(joined.view());
  }

  bool at_end() {
    while (!in_.at_end()) {
      auto line = in_.line();
      if (!line || line->find_first_not_of(" \t") != std::string_view::npos) return false;
    }
    return true;
  }

 private:
  ByteReader in_;
};

tl::expected<PuttyFile, KeyError> read_file(std::string_view text) {
  HeaderReader in(text);
  PuttyFile file;
  auto v3 = in.value("PuTTY-User-Key-File-3");
  if (v3) {
    file.version = 3;
    file.algorithm = std::string(*v3);
  } else {
    HeaderReader again(text);
    auto v2 = again.value("PuTTY-User-Key-File-2");
    if (!v2) return key_error(Kind::Unsupported, "this PuTTY key file version is not supported");
    in = std::move(again);
    file.version = 2;
    file.algorithm = std::string(*v2);
  }
  auto encryption = in.value("Encryption");
  auto comment = in.value("Comment");
  if (!encryption || !comment) return damaged("its header is incomplete");
  file.encryption = std::string(*encryption);
  if (file.encryption != "none" && file.encryption != "aes256-cbc") {
    return key_error(Kind::Unsupported, "PuTTY key files encrypted with " + file.encryption + " are not supported");
  }
  file.comment = std::string(*comment);
  auto public_blob = in.base64_lines("Public-Lines");
  if (!public_blob) return damaged("its public key lines are unreadable");
  file.public_blob = std::move(*public_blob);
  if (file.version == 3 && file.encryption != "none") {
    auto kdf = in.value("Key-Derivation");
    auto memory = in.number("Argon2-Memory");
    auto passes = in.number("Argon2-Passes");
    auto lanes = in.number("Argon2-Parallelism");
    auto salt = in.value("Argon2-Salt");
    if (!kdf || !memory || !passes || !lanes || !salt) return damaged("its key derivation settings are unreadable");
    file.kdf = std::string(*kdf);
    file.memory = *memory;
    file.passes = *passes;
    file.lanes = *lanes;
    auto salt_bytes = hex_decode(*salt);
    if (!salt_bytes) return damaged("its salt is not hexadecimal");
    file.salt = std::move(*salt_bytes);
  }
  auto private_blob = in.base64_lines("Private-Lines");
  if (!private_blob) return damaged("its private key lines are unreadable");
  file.private_blob = std::move(*private_blob);
  auto mac = in.value("Private-MAC");
  if (!mac) return damaged("it has no MAC");
  auto mac_bytes = hex_decode(*mac);
  if (!mac_bytes) return damaged("its MAC is not hexadecimal");
  file.mac = std::move(*mac_bytes);
  if (!in.at_end()) return damaged("text follows its MAC");
  return file;
}

struct DerivedKeys {
  SecretBuffer cipher_key;  // 32 bytes, or empty without encryption
  SecretBuffer iv;          // 16 bytes
  SecretBuffer mac_key;
};

void sha1_of(SecretBuffer& out, std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  EVP_DigestFinal_ex(ctx, digest.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  out.append(std::as_bytes(std::span<const unsigned char>(digest)));
  OPENSSL_cleanse(digest.data(), digest.size());
}

tl::expected<DerivedKeys, KeyError> derive_keys(const PuttyFile& file, std::string_view passphrase) {
  DerivedKeys keys;
  const bool encrypted = file.encryption != "none";
  if (file.version == 2) {
    if (encrypted) {
      sha1_of(keys.cipher_key, {std::string_view("\0\0\0\0", 4), passphrase});
      sha1_of(keys.cipher_key, {std::string_view("\0\0\0\1", 4), passphrase});
      keys.cipher_key.resize(32);
      keys.iv.resize(16);  // version 2 always used a zero IV
    }
    sha1_of(keys.mac_key, {"putty-private-key-file-mac-key", passphrase});
    return keys;
  }
  if (!encrypted) return keys;  // version 3 without encryption: an empty MAC key
  Argon2Variant type;
  if (file.kdf == "Argon2id") {
    type = Argon2Variant::Id;
  } else if (file.kdf == "Argon2i") {
    type = Argon2Variant::I;
  } else if (file.kdf == "Argon2d") {
    type = Argon2Variant::D;
  } else {
    return key_error(Kind::Unsupported, "PuTTY key files protected with " + file.kdf + " are not supported");
  }
  if (file.memory > kMaxArgon2MemoryKib || file.passes > kMaxArgon2Passes || file.lanes > kMaxArgon2Lanes) {
    return key_error(Kind::Unsupported, "the key asks for more passphrase hashing work than is accepted");
  }
  expect_off_runtime("a PuTTY key's Argon2 passphrase derivation");
  auto out = argon2_derive(type, std::as_bytes(std::span(passphrase)), std::as_bytes(std::span(file.salt)),
                           Argon2Costs{file.memory, file.passes, file.lanes}, 80);
  if (!out) return damaged("its key derivation settings are invalid (" + out.error() + ")");
  keys.cipher_key.append(out->bytes().subspan(0, 32));
  keys.iv.append(out->bytes().subspan(32, 16));
  keys.mac_key.append(out->bytes().subspan(48, 32));
  return keys;
}

tl::expected<void, KeyError> decrypt(SecretBuffer& blob, const DerivedKeys& keys) {
  if (blob.size() % 16 != 0) return damaged("its private part is cut");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  SecretBuffer plain;
  plain.resize(blob.size() + 16);
  int written = 0;
  int last = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(keys.cipher_key.data()),
                         reinterpret_cast<const unsigned char*>(keys.iv.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return damaged("its private part does not decrypt");
  plain.resize(static_cast<std::size_t>(written + last));
  blob = std::move(plain);
  return {};
}

bool mac_matches(const PuttyFile& file, const SecretBuffer& private_blob, const SecretBuffer& mac_key) {
  WireWriter data;
  data.string(file.algorithm);
  data.string(file.encryption);
  data.string(file.comment);
  data.string(bytes_of(file.public_blob));
  data.string(bytes_of(private_blob));
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  const EVP_MD* md = file.version == 2 ? EVP_sha1() : EVP_sha256();
  // An empty MAC key is a valid one; give HMAC a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const void* key = mac_key.empty() ? &kNoKey : static_cast<const void*>(mac_key.data());
  if (HMAC(md, key, static_cast<int>(mac_key.size()), data.view().data(), data.view().size(), mac.data(), &length) ==
      nullptr) {
    return false;
  }
  return length == file.mac.size() && sodium_memcmp(mac.data(), file.mac.data(), length) == 0;
}

// The key's private encoding in the OpenSSH file: its type and its fields,
// from PuTTY's public and private blobs.
tl::expected<SecretBuffer, KeyError> openssh_fields(const PuttyFile& file, const SecretBuffer& private_blob) {
  ByteReader pub(bytes_of(file.public_blob));
  ByteReader priv(bytes_of(private_blob));
  auto type = pub.text();
  if (!type || *type != file.algorithm) return damaged("its public key is not a " + file.algorithm + " key");
  WireWriter out;
  out.string(*type);
  if (*type == "ssh-ed25519") {
    auto public_key = pub.string();
    auto seed = priv.string();
    if (!public_key || public_key->size() != 32 || !seed || seed->size() != 32) return damaged("its key is cut");
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derived{};
    SecretBuffer secret;
    secret.resize(crypto_sign_SECRETKEYBYTES);
    ensure_sodium();
    crypto_sign_seed_keypair(derived.data(), reinterpret_cast<unsigned char*>(secret.data()), seed->data());
    if (sodium_memcmp(derived.data(), public_key->data(), derived.size()) != 0) {
      return damaged("its private key does not match its public key");
    }
    out.string(*public_key);
    out.string(bytes_of(secret));
  } else if (*type == "ssh-rsa") {
    auto e = pub.mpint();
    auto n = pub.mpint();
    auto d = priv.mpint();
    auto p = priv.mpint();
    auto q = priv.mpint();
    auto iqmp = priv.mpint();
    if (pub.failed() || priv.failed()) return damaged("its key is cut");
    out.mpint(*n);
    out.mpint(*e);
    out.mpint(*d);
    out.mpint(*iqmp);
    out.mpint(*p);
    out.mpint(*q);
  } else if (type->starts_with("ecdsa-sha2-nistp")) {
    auto curve = pub.text();
    auto point = pub.string();
    auto scalar = priv.mpint();
    if (pub.failed() || priv.failed()) return damaged("its key is cut");
    out.string(*curve);
    out.string(*point);
    out.mpint(*scalar);
  } else {
    return key_error(Kind::Unsupported, std::string(*type) + " keys are not supported");
  }
  return out.take();
}

}  // namespace

tl::expected<PlainKey, KeyError> decode_putty_key(std::string_view text, std::optional<std::string_view> passphrase) {
  auto file = read_file(text);
  if (!file) return tl::unexpected(std::move(file.error()));
  const bool encrypted = file->encryption != "none";
  if (encrypted && !passphrase) return key_error(Kind::Encrypted, std::string(kKeyIsEncrypted));
  auto keys = derive_keys(*file, encrypted ? *passphrase : std::string_view());
  if (!keys) return tl::unexpected(std::move(keys.error()));
  SecretBuffer private_blob = std::move(file->private_blob);
  if (encrypted) {
    if (auto ok = decrypt(private_blob, *keys); !ok) return tl::unexpected(std::move(ok.error()));
  }
  if (!mac_matches(*file, private_blob, keys->mac_key)) {
    if (encrypted) return key_error(Kind::WrongPassphrase, std::string(kWrongPassphrase));
    return damaged("its MAC does not match");
  }
  auto fields = openssh_fields(*file, private_blob);
  if (!fields) return tl::unexpected(std::move(fields.error()));
  PlainKey plain;
  plain.public_blob.assign(bytes_of(file->public_blob).begin(), bytes_of(file->public_blob).end());
  plain.openssh_text = build_openssh_text(plain.public_blob, bytes_of(*fields), file->comment);
  plain.comment = std::move(file->comment);
  return plain;
}

}  // namespace qor::keys_detail
