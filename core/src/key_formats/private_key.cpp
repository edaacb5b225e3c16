#include "qor/key_formats/private_key.hpp"

#include <libssh/libssh.h>

#include <utility>

#include "encoding.hpp"
#include "keys_internal.hpp"
#include "openssh_container.hpp"
#include "qor/base/freed_memory_wipe.hpp"
#include "qor/base/text.hpp"
#include "qor/base/thread_role.hpp"

namespace qor {

struct DecodedKey::Impl {
  ::ssh_key key = nullptr;
  PublicKey public_key;

  ~Impl() {
    const FreedMemoryWipe wipe;
    if (key != nullptr) ssh_key_free(key);
  }
};

DecodedKey::DecodedKey(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
DecodedKey::DecodedKey(DecodedKey&&) noexcept = default;
DecodedKey& DecodedKey::operator=(DecodedKey&&) noexcept = default;
DecodedKey::~DecodedKey() = default;

const PublicKey& DecodedKey::public_key() const noexcept { return impl_->public_key; }
ssh_key_struct* DecodedKey::native() const noexcept { return impl_->key; }

bool is_encrypted_key_error(const KeyError& error) {
  if (error.kind == KeyError::Kind::Encrypted) return true;
  std::string lower = error.message;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("private key is encrypted") != std::string::npos;
}

namespace keys_detail {
namespace {

using Kind = KeyError::Kind;

// A copy with a terminating NUL, for the C library.
SecretBuffer c_text(std::string_view text) {
  SecretBuffer out;
  out.reserve(text.size() + 1);
  out.append(text);
  out.push_back(std::byte{0});
  return out;
}

const char* c_str(const SecretBuffer& text) { return reinterpret_cast<const char*>(text.data()); }

tl::expected<PublicKey, KeyError> public_half(ssh_key key) {
  char* encoded = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &encoded) != SSH_OK || encoded == nullptr) {
    return key_error(Kind::Damaged, "the key's public half cannot be written");
  }
  auto blob = base64_decode(encoded);
  ssh_string_free_char(encoded);
  if (!blob) return key_error(Kind::Damaged, "the key's public half cannot be written");
  auto parsed = parse_public_key_blob(bytes_of(*blob));
  if (!parsed) return key_error(Kind::Damaged, parsed.error());
  return std::move(*parsed);
}

// The key types the SSH library signs with (DSA is gone from it).
bool library_reads(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ssh-rsa" || algorithm.starts_with("ecdsa-sha2-nistp") ||
         algorithm == "sk-ecdsa-sha2-nistp256@openssh.com" || algorithm == "sk-ssh-ed25519@openssh.com";
}

// The armour names of the private keys this program knows; a DSA key is
// found only to be refused by name.
constexpr std::string_view kPrivateKeyNames[] = {"OPENSSH PRIVATE KEY", "RSA PRIVATE KEY",       "EC PRIVATE KEY",
                                                 "PRIVATE KEY",         "ENCRYPTED PRIVATE KEY", "DSA PRIVATE KEY"};

// The armour name of a "-----BEGIN NAME-----" line that opens a private key.
std::optional<std::string_view> private_key_begin(std::string_view line) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kBegin) || !line.ends_with(kDashes)) return std::nullopt;
  const std::string_view name = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  for (std::string_view known : kPrivateKeyNames) {
    if (name == known) return known;
  }
  return std::nullopt;
}

// The lines from `from` up to and including the line that starts with
// `end` (to the end of the text when none does), with CR LF turned to LF.
SecretBuffer lines_through(std::string_view text, std::size_t from, std::string_view end) {
  SecretBuffer out;
  out.reserve(text.size() - from + 1);
  std::size_t at = from;
  while (at < text.size()) {
    std::size_t stop = text.find('\n', at);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(at, stop - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.append(line);
    out.append("\n");
    if (line.starts_with(end)) break;
    at = stop + 1;
  }
  return out;
}

tl::expected<DecodedKey, KeyError> decode_openssh(std::string_view text, std::optional<std::string_view> passphrase) {
  auto container = parse_openssh_container(text);
  if (!container) return key_error(Kind::Damaged, container.error());
  if (container->encrypted()) {
    if (container->kdf != "bcrypt") {
      return key_error(Kind::Unsupported, "keys protected with \"" + container->kdf + "\" are not supported");
    }
    if (container->kdf_rounds > kMaxBcryptRounds) {
      return key_error(Kind::Unsupported, "the key asks for " + std::to_string(container->kdf_rounds) +
                                              " rounds of passphrase hashing; at most " +
                                              std::to_string(kMaxBcryptRounds) + " are accepted");
    }
    if (!passphrase) return key_error(Kind::Encrypted, std::string(kKeyIsEncrypted));
    // bcrypt with ssh-keygen's 16 rounds takes a tenth of a second or more.
    expect_off_runtime("a key's bcrypt passphrase derivation");
  }
  auto stated = parse_public_key_blob(container->public_blob);
  if (!stated) return key_error(Kind::Damaged, "the key is damaged: " + stated.error());
  if (!library_reads(stated->algorithm)) {
    return key_error(Kind::Unsupported, stated->algorithm + " keys are not supported");
  }
  if (container->encrypted() && sealed_with_aead(*container)) {
    // Opened here and handed on plain; its comment stays unread, as with
    // the other ciphers.
    auto section = open_sealed_section(*container, *passphrase);
    if (!section) return key_error(Kind::WrongPassphrase, std::string(kWrongPassphrase));
    const SecretBuffer plain = plain_container_text(container->public_blob, bytes_of(*section));
    return import_with_library(plain.view(), std::nullopt, std::nullopt, &container->public_blob);
  }
  return import_with_library(text, container->encrypted() ? passphrase : std::nullopt, openssh_comment(*container),
                             &container->public_blob);
}

tl::expected<DecodedKey, KeyError> decode_pem(std::string_view text, std::optional<std::string_view> passphrase) {
  if (auto ok = check_pem_key(text, passphrase); !ok) return tl::unexpected(std::move(ok.error()));
  return import_with_library(text, passphrase, std::nullopt, nullptr);
}

tl::expected<DecodedKey, KeyError> decode_putty(std::string_view text, std::optional<std::string_view> passphrase) {
  auto plain = decode_putty_key(text, passphrase);
  if (!plain) return tl::unexpected(std::move(plain.error()));
  return import_with_library(plain->openssh_text.view(), std::nullopt, std::move(plain->comment), &plain->public_blob);
}

}  // namespace

std::optional<SecretBuffer> private_key_block(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find('\n', at);
    if (stop == std::string_view::npos) stop = text.size();
    if (auto name = private_key_begin(text.substr(at, stop - at))) {
      return lines_through(text, at, "-----END " + std::string(*name) + "-----");
    }
    at = stop + 1;
  }
  return std::nullopt;
}

void ensure_library() {
  static const int ready = ssh_init();
  (void)ready;
}

tl::expected<DecodedKey, KeyError> import_with_library(std::string_view text,
                                                       std::optional<std::string_view> passphrase,
                                                       std::optional<std::string> comment,
                                                       const std::vector<std::uint8_t>* public_blob) {
  ensure_library();
  // The library's own copies of the text and of the decoded bytes are wiped
  // as it frees them, also when the import fails.
  const FreedMemoryWipe wipe;
  const SecretBuffer key_text = c_text(text);
  const SecretBuffer pass = c_text(passphrase.value_or(""));
  auto impl = std::make_unique<DecodedKey::Impl>();
  if (ssh_pki_import_privkey_base64(c_str(key_text), passphrase ? c_str(pass) : nullptr, nullptr, nullptr,
                                    &impl->key) != SSH_OK) {
    impl->key = nullptr;
    if (passphrase) return key_error(Kind::WrongPassphrase, std::string(kWrongPassphrase));
    return key_error(Kind::Damaged, "the key is damaged or of a type this program cannot use");
  }
  auto half = public_half(impl->key);
  if (!half) return tl::unexpected(std::move(half.error()));
  if (public_blob != nullptr && half->blob != *public_blob) {
    return key_error(Kind::Damaged, "the key is damaged: its private part does not match its public key");
  }
  if (auto ok = check_key_pair(impl->key, *half); !ok) return tl::unexpected(std::move(ok.error()));
  impl->public_key = std::move(*half);
  impl->public_key.comment = std::move(comment).value_or("");
  return DecodedKey(std::move(impl));
}

}  // namespace keys_detail

tl::expected<DecodedKey, KeyError> decode_private_key(std::string_view text,
                                                      std::optional<std::string_view> passphrase) {
  using keys_detail::key_error;
  using Kind = KeyError::Kind;
  if (text.size() > kMaxKeyTextBytes) {
    return key_error(Kind::TooLarge, "the key text is too large: " + std::to_string(text.size()) +
                                         " bytes, a key is at most " + std::to_string(kMaxKeyTextBytes) + " bytes");
  }
  const std::string_view key = trim_white_space(text);
  if (key.starts_with("PuTTY-User-Key-File-")) return keys_detail::decode_putty(key, passphrase);
  if (key.starts_with("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----")) {
    return key_error(Kind::Unsupported, "SSH.COM key files are not supported; convert the key with puttygen first");
  }
  if (const auto block = keys_detail::private_key_block(key)) {
    const std::string_view armoured = block->view();
    if (armoured.starts_with(keys_detail::kOpensshBegin)) return keys_detail::decode_openssh(armoured, passphrase);
    if (armoured.starts_with("-----BEGIN DSA PRIVATE KEY-----")) {
      return key_error(Kind::Unsupported, "DSA keys are not supported");
    }
    return keys_detail::decode_pem(armoured, passphrase);
  }
  if (key.find("-----BEGIN ") != std::string_view::npos) {
    return key_error(Kind::NotPrivateKey, "the text holds no private key");
  }
  if (auto line = parse_public_key_line(key.substr(0, key.find('\n'))); line) {
    return key_error(Kind::NotPrivateKey, "this is a public key; the private key is needed");
  }
  return key_error(Kind::NotPrivateKey, "the text is not a private key in a known format");
}

}  // namespace qor
