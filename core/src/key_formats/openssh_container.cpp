#include "openssh_container.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>

#include "encoding.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/key_formats/byte_reader.hpp"

// The SSH library's bcrypt_pbkdf, the KDF of OpenSSH key files; the pinned
// static library carries it (it decrypts keys with it), without a header.
extern "C" int bcrypt_pbkdf(const char* pass, size_t passlen, const uint8_t* salt, size_t saltlen, uint8_t* key,
                            size_t keylen, unsigned int rounds);

namespace qor::keys_detail {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kPlainBlock = 8;
constexpr std::size_t kLineWidth = 70;
// ssh-keygen's choices for a new encrypted key: aes256-ctr (16-byte blocks,
// a 32-byte key and a 16-byte IV from the KDF) and a 16-byte bcrypt salt.
constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kAesIvBytes = 16;
constexpr std::size_t kSaltBytes = 16;

// The AEAD ciphers OpenSSH seals key files with: the key and IV that bcrypt
// derives, the block the private part is padded to, and the 16-byte tag
// written after it.
enum class Aead : std::uint8_t { ChaChaPoly, AesGcm };
struct AeadCipher {
  std::string_view name;
  Aead kind;
  std::size_t key_bytes;
  std::size_t iv_bytes;
  std::size_t block;
};
constexpr std::size_t kTagBytes = 16;
constexpr AeadCipher kAeadCiphers[] = {
    // Two ChaCha20 keys; the second encrypts packet lengths, which a key
    // file has none of.
    {"chacha20-poly1305@openssh.com", Aead::ChaChaPoly, 64, 0, 8},
    {"aes128-gcm@openssh.com", Aead::AesGcm, 16, 12, 16},
    {"aes256-gcm@openssh.com", Aead::AesGcm, 32, 12, 16},
};

const AeadCipher* aead_cipher(std::string_view name) {
  for (const AeadCipher& cipher : kAeadCiphers) {
    if (cipher.name == name) return &cipher;
  }
  return nullptr;
}

tl::unexpected<std::string> container_damaged(std::string_view what) {
  return tl::unexpected("the key is damaged: " + std::string(what));
}

// Skips one key's private fields after its type name; false for a type
// whose fields are not known or that do not fit.
bool skip_private_fields(ByteReader& in, std::string_view type) {
  auto strings = [&](int n) {
    for (int i = 0; i < n; ++i) in.string();
  };
  if (type == "ssh-ed25519") {
    strings(2);
  } else if (type == "ssh-rsa") {
    strings(6);  // n, e, d, iqmp, p, q
  } else if (type == "ssh-dss") {
    strings(5);
  } else if (type.starts_with("ecdsa-sha2-")) {
    strings(3);  // curve, point, private scalar
  } else if (type == "sk-ecdsa-sha2-nistp256@openssh.com") {
    strings(3);  // curve, point, application
    in.u8();
    strings(2);  // key handle, reserved
  } else if (type == "sk-ssh-ed25519@openssh.com") {
    strings(2);  // public key, application
    in.u8();
    strings(2);
  } else {
    return false;
  }
  return !in.failed();
}

// The container's bytes as the armoured base64 text of a key file. Base64
// of private material goes straight into the wiping buffer.
SecretBuffer armoured(const WireWriter& file) {
  const std::size_t encoded_size = sodium_base64_encoded_len(file.buffer().size(), sodium_base64_VARIANT_ORIGINAL);
  SecretBuffer encoded;
  encoded.resize(encoded_size);
  sodium_bin2base64(reinterpret_cast<char*>(encoded.data()), encoded.size(), file.view().data(), file.view().size(),
                    sodium_base64_VARIANT_ORIGINAL);
  const std::string_view body(reinterpret_cast<const char*>(encoded.data()), encoded_size - 1);  // no NUL

  SecretBuffer text;
  text.reserve(kOpensshBegin.size() + kOpensshEnd.size() + body.size() + body.size() / kLineWidth + 4);
  text.append(kOpensshBegin);
  text.append("\n");
  for (std::size_t at = 0; at < body.size(); at += kLineWidth) {
    text.append(body.substr(at, kLineWidth));
    text.append("\n");
  }
  text.append(kOpensshEnd);
  text.append("\n");
  return text;
}

// The container's bytes: one key, its public blob and its private part.
WireWriter container_file(std::string_view cipher, std::string_view kdf, std::span<const std::uint8_t> kdf_options,
                          std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> section) {
  WireWriter file;
  file.bytes(bytes_of(kMagic));
  file.string(cipher);
  file.string(kdf);
  file.string(kdf_options);
  file.u32(1);
  file.string(public_blob);
  file.string(section);
  return file;
}

// The cipher's key followed by its IV, as OpenSSH derives both from the
// passphrase.
std::optional<SecretBuffer> derive_key_and_iv(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                              std::uint32_t rounds, std::size_t size) {
  // bcrypt with ssh-keygen's 16 rounds takes a tenth of a second or more.
  expect_off_runtime("a key's bcrypt passphrase derivation");
  SecretBuffer key_and_iv;
  key_and_iv.resize(size);
  if (bcrypt_pbkdf(passphrase.data(), passphrase.size(), salt.data(), salt.size(),
                   reinterpret_cast<std::uint8_t*>(key_and_iv.data()), key_and_iv.size(), rounds) != 0) {
    return std::nullopt;
  }
  return key_and_iv;
}

// Where a plain private section's padding starts: after the check words,
// the key's fields and the comment. None for a key type not known here.
std::optional<std::size_t> unpadded_size(const SecretBuffer& section) {
  ByteReader in(bytes_of(section));
  in.u32();
  in.u32();
  auto type = in.text();
  if (!type || !skip_private_fields(in, *type)) return std::nullopt;
  in.string();  // comment
  if (in.failed()) return std::nullopt;
  return section.size() - in.rest().size();
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

bool aes256_ctr(std::span<const std::uint8_t> key_and_iv, SecretBuffer& data) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key_and_iv.data(),
                                   key_and_iv.data() + kAesKeyBytes) == 1 &&
         EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(data.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
         static_cast<std::size_t>(length) == data.size();
}

// OpenSSH's chacha20-poly1305 for the first packet (sequence number 0):
// the Poly1305 key is the first ChaCha20 block under the first 32-byte
// key, the data is encrypted from block 1 on. Key files carry no packet
// length, so the second key is left unused.
bool open_chacha_poly(std::span<const std::uint8_t> key, std::span<const std::uint8_t> tag, SecretBuffer& data) {
  const std::uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  SecretBuffer poly_key;
  poly_key.resize(crypto_onetimeauth_poly1305_KEYBYTES);
  auto* poly = reinterpret_cast<unsigned char*>(poly_key.data());
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  crypto_stream_chacha20(poly, poly_key.size(), nonce, key.data());
  if (crypto_onetimeauth_poly1305_verify(tag.data(), bytes, data.size(), poly) != 0) return false;
  crypto_stream_chacha20_xor_ic(bytes, bytes, data.size(), nonce, 1, key.data());
  return true;
}

// AES-GCM with the derived IV as it stands (OpenSSH counts it up only from
// the second message on) and no additional data.
bool open_aes_gcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                  std::span<const std::uint8_t> tag, SecretBuffer& data) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::array<std::uint8_t, kTagBytes> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  int length = 0;
  int last = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
         EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), bytes, &length, bytes, static_cast<int>(data.size())) == 1 &&
         static_cast<std::size_t>(length) == data.size() &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), bytes + length, &last) == 1;
}

}  // namespace

std::optional<SecretBuffer> pem_body(std::string_view text, std::string_view begin, std::string_view end) {
  const std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + begin.size();
  const std::size_t stop = text.find(end, body);
  if (stop == std::string_view::npos) return std::nullopt;
  return base64_decode(text.substr(body, stop - body));
}

tl::expected<OpensshContainer, std::string> parse_openssh_container(std::string_view text) {
  auto body = pem_body(text, kOpensshBegin, kOpensshEnd);
  if (!body) return container_damaged("its text is not the base64 of an OpenSSH key");
  ByteReader in(bytes_of(*body));
  auto magic = in.bytes(kMagic.size());
  if (!magic || text_of(*magic) != kMagic) return container_damaged("it does not start like an OpenSSH key");
  OpensshContainer out;
  auto cipher = in.text();
  auto kdf = in.text();
  auto kdf_options = in.string();
  auto count = in.u32();
  if (in.failed()) return container_damaged("its header ends early");
  out.cipher = std::string(*cipher);
  out.kdf = std::string(*kdf);
  if (*count != 1) return container_damaged("it holds " + std::to_string(*count) + " keys instead of one");
  auto public_blob = in.string();
  auto private_section = in.string();
  const AeadCipher* aead = aead_cipher(out.cipher);
  std::optional<std::span<const std::uint8_t>> tag;
  if (aead != nullptr) tag = in.bytes(kTagBytes);
  if (in.failed() || !in.at_end()) return container_damaged("its parts do not add up");
  out.public_blob.assign(public_blob->begin(), public_blob->end());
  out.private_section = SecretBuffer(std::as_bytes(*private_section));
  if (tag) out.tag.assign(tag->begin(), tag->end());
  if (out.kdf == "bcrypt") {
    ByteReader options(*kdf_options);
    auto salt = options.string();
    auto rounds = options.u32();
    if (!rounds || !options.at_end()) return container_damaged("its key derivation settings are unreadable");
    out.kdf_salt.assign(salt->begin(), salt->end());
    out.kdf_rounds = *rounds;
  }
  const std::size_t block = aead != nullptr ? aead->block : kPlainBlock;
  if ((!out.encrypted() || aead != nullptr) && out.private_section.size() % block != 0) {
    return container_damaged("its private part is cut");
  }
  return out;
}

std::optional<std::string> openssh_comment(const OpensshContainer& container) {
  if (container.encrypted()) return std::nullopt;
  ByteReader in(bytes_of(container.private_section));
  auto check1 = in.u32();
  auto check2 = in.u32();
  auto type = in.text();
  if (in.failed() || *check1 != *check2 || !skip_private_fields(in, *type)) return std::nullopt;
  auto comment = in.text();
  if (!comment) return std::nullopt;
  return std::string(*comment);
}

SecretBuffer build_openssh_text(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> private_fields,
                                std::string_view comment) {
  ensure_sodium();
  WireWriter section;
  const std::uint32_t check = randombytes_random();
  section.u32(check);
  section.u32(check);
  section.bytes(private_fields);
  section.string(comment);
  for (std::uint8_t pad = 1; section.buffer().size() % kPlainBlock != 0; ++pad) section.u8(pad);
  return plain_container_text(public_blob, section.view());
}

SecretBuffer plain_container_text(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> section) {
  return armoured(container_file("none", "none", {}, public_blob, section));
}

bool sealed_with_aead(const OpensshContainer& container) { return aead_cipher(container.cipher) != nullptr; }

std::optional<SecretBuffer> open_sealed_section(const OpensshContainer& container, std::string_view passphrase) {
  const AeadCipher* cipher = aead_cipher(container.cipher);
  if (cipher == nullptr || container.kdf != "bcrypt" || container.tag.size() != kTagBytes) return std::nullopt;
  auto key_and_iv = derive_key_and_iv(passphrase, container.kdf_salt, container.kdf_rounds,
                                      cipher->key_bytes + cipher->iv_bytes);
  if (!key_and_iv) return std::nullopt;
  const std::span<const std::uint8_t> derived = bytes_of(*key_and_iv);
  const std::span<const std::uint8_t> key = derived.first(cipher->key_bytes);
  SecretBuffer section = container.private_section.clone();
  const bool opened = cipher->kind == Aead::ChaChaPoly
                          ? open_chacha_poly(key.first(crypto_stream_chacha20_KEYBYTES), container.tag, section)
                          : open_aes_gcm(key, derived.subspan(cipher->key_bytes), container.tag, section);
  if (!opened) return std::nullopt;
  return section;
}

tl::expected<SecretBuffer, std::string> with_comment(std::string_view text, std::string_view comment) {
  auto container = parse_openssh_container(text);
  if (!container) return tl::unexpected(std::move(container.error()));
  if (container->encrypted()) return tl::unexpected(std::string("the key is encrypted"));
  ByteReader in(bytes_of(container->private_section));
  in.u32();
  in.u32();
  const std::span<const std::uint8_t> fields_start = in.rest();
  auto type = in.text();
  if (!type || !skip_private_fields(in, *type)) return tl::unexpected(std::string("the key's fields are unreadable"));
  const std::size_t fields_size = fields_start.size() - in.rest().size();
  return build_openssh_text(container->public_blob, fields_start.first(fields_size), comment);
}

tl::expected<SecretBuffer, std::string> encrypt_openssh_text(std::string_view text, std::string_view passphrase,
                                                             std::uint32_t rounds) {
  ensure_sodium();
  auto container = parse_openssh_container(text);
  if (!container) return tl::unexpected(std::move(container.error()));
  if (container->encrypted()) return tl::unexpected(std::string("the key is already encrypted"));
  auto content = unpadded_size(container->private_section);
  if (!content) return tl::unexpected(std::string("the key's fields are unreadable"));

  WireWriter section;
  section.bytes(bytes_of(container->private_section).first(*content));
  for (std::uint8_t pad = 1; section.buffer().size() % kAesBlock != 0; ++pad) section.u8(pad);
  SecretBuffer sealed = section.take();

  std::uint8_t salt[kSaltBytes];
  randombytes_buf(salt, sizeof salt);
  auto key_and_iv = derive_key_and_iv(passphrase, std::span<const std::uint8_t>(salt, sizeof salt), rounds,
                                      kAesKeyBytes + kAesIvBytes);
  if (!key_and_iv) return tl::unexpected(std::string("the passphrase could not be hashed"));
  if (!aes256_ctr(bytes_of(*key_and_iv), sealed)) return tl::unexpected(std::string("the cipher failed"));

  WireWriter options;
  options.string(std::span<const std::uint8_t>(salt, sizeof salt));
  options.u32(rounds);
  return armoured(container_file("aes256-ctr", "bcrypt", options.view(), container->public_blob, bytes_of(sealed)));
}

}  // namespace qor::keys_detail
