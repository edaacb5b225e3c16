#pragma once

// The vault file "vault.json": how the data key that opens the store is
// protected, its wrapped copy, the parameters needed to unwrap it, and an
// optional second copy wrapped for Windows Hello. The file never holds the
// data key in clear.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// How the data key is protected.
enum class VaultMode : std::uint8_t {
  Password,       // wrapped with a key derived from the app password
  Dpapi,          // Windows data protection (written by the Windows build)
  SecretService,  // wrapped with a random secret kept in a system keyring
};

constexpr auto json_enum_names(VaultMode) {
  return std::array<std::string_view, 3>{"password", "dpapi", "secretService"};
}

// Argon2id parameters of the password derivation, read back for every
// unwrap so a vault written with other values keeps working with them.
struct KdfParams {
  std::uint32_t m_cost_kib = 65536;
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;
  std::string salt;  // base64 of the salt bytes

  friend bool operator==(const KdfParams&, const KdfParams&) = default;

  static constexpr auto json_fields() {
    return json::record("KdfParams", json::field("mCostKib", &KdfParams::m_cost_kib),
                        json::field("tCost", &KdfParams::t_cost), json::field("pCost", &KdfParams::p_cost),
                        json::field("salt", &KdfParams::salt));
  }
};

// The Windows Hello copy of the data key.
struct HelloWrap {
  std::uint32_t version = 1;  // written as 1, never checked
  std::string key_name;       // "qor-vault-" and 16 lower-case hex digits
  std::string challenge;      // base64 of the challenge's random bytes
  std::string nonce;          // base64 of the 24-byte nonce
  std::string wrapped_key;    // base64 of the 48-byte wrap

  friend bool operator==(const HelloWrap&, const HelloWrap&) = default;

  static constexpr auto json_fields() {
    return json::record("HelloWrap", json::field("version", &HelloWrap::version),
                        json::field("keyName", &HelloWrap::key_name), json::field("challenge", &HelloWrap::challenge),
                        json::field("nonce", &HelloWrap::nonce), json::field("wrappedKey", &HelloWrap::wrapped_key));
  }
};

struct VaultHeader {
  std::uint32_t version = 1;  // ignored when read
  VaultMode mode = VaultMode::Password;
  std::string wrapped_key;                // base64
  std::optional<std::string> nonce;       // base64 of the 24-byte nonce
  std::optional<KdfParams> kdf;           // mode "password" only
  std::optional<HelloWrap> hello;         // left out of the file when absent
  std::optional<std::string> keyring_id;  // mode "secretService" only; left out when absent

  friend bool operator==(const VaultHeader&, const VaultHeader&) = default;

  static constexpr auto json_fields() {
    using H = VaultHeader;
    // The array form may stop before "hello" and "keyringId".
    return json::record("VaultHeader", json::field("version", &H::version), json::field("mode", &H::mode),
                        json::field("wrappedKey", &H::wrapped_key), json::field("nonce", &H::nonce),
                        json::field("kdf", &H::kdf),
                        json::field("hello", &H::hello, json::defaulted, json::omit_if_absent),
                        json::field("keyringId", &H::keyring_id, json::defaulted, json::omit_if_absent));
  }
};

// The data folder joined with "vault.json".
std::filesystem::path vault_file_path(const std::filesystem::path& data_dir);

// The header in the data folder's vault file: none when the file does not
// exist (the vault has not been created). An unreadable file is Io; text
// that does not read as a header is Internal "serialisation: " and the
// reader's message. Nothing in the header is checked against its mode here:
// that happens at unwrap.
tl::expected<std::optional<VaultHeader>, CoreError> read_vault_header_file(const std::filesystem::path& data_dir);

// The file's bytes: indented by two spaces, keys in their declared order.
std::string serialize_vault_header(const VaultHeader& header);

// Replaces the vault file atomically (temporary file, fsync, rename, folder
// fsync), mode 0600, so a crash or power cut leaves the old header or the
// new one, never an empty file.
tl::expected<void, CoreError> save_vault_header(const std::filesystem::path& data_dir, const VaultHeader& header);

// A fresh Windows Hello key name: "qor-vault-" and 16 lower-case hex digits.
std::string new_hello_key_name();

}  // namespace qor

extern template struct qor::json::Codec<qor::VaultMode>;
extern template struct qor::json::Codec<qor::KdfParams>;
extern template struct qor::json::Codec<qor::HelloWrap>;
extern template struct qor::json::Codec<qor::VaultHeader>;
