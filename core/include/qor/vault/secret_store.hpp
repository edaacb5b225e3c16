#pragma once

// The system keystore the vault can hand its key to instead of an app
// password. On Linux that is a Secret Service keyring (GNOME Keyring,
// KWallet) reached through libsecret over D-Bus; the Windows build uses data
// protection and holds no SecretStore.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class KeystoreKind : std::uint8_t {
  WindowsAccount,  // Windows data protection
  SecretService,   // a SecretStore
  None,
};

constexpr auto json_enum_names(KeystoreKind) {
  return std::array<std::string_view, 3>{"windowsAccount", "secretService", "none"};
}

// The reply of `vaultKeystore`.
struct KeystoreInfo {
  KeystoreKind kind = KeystoreKind::None;
  bool available = false;
  std::optional<std::string> reason;

  friend bool operator==(const KeystoreInfo&, const KeystoreInfo&) = default;

  static constexpr auto json_fields() {
    return json::record("KeystoreInfo", json::field("kind", &KeystoreInfo::kind),
                        json::field("available", &KeystoreInfo::available),
                        json::field("reason", &KeystoreInfo::reason));
  }
};

// A keyring service holding 32-byte secrets under entry names. Calls block
// (they talk to another process): run them on the blocking pool.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual KeystoreInfo probe() = 0;
  virtual tl::expected<void, CoreError> store(std::string_view name, const SecretBuffer& secret) = 0;
  // None when the keyring holds no entry of that name.
  virtual tl::expected<std::optional<SecretBuffer>, CoreError> read(std::string_view name) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual tl::expected<void, CoreError> remove(std::string_view name) = 0;
};

// The Secret Service keyring of the desktop session, through libsecret. It
// connects lazily, on the first call, so an engine without a session bus
// still starts; the calls then fail with Keystore errors.
std::shared_ptr<SecretStore> make_secret_service_store();

}  // namespace qor

extern template struct qor::json::Codec<qor::KeystoreKind>;
extern template struct qor::json::Codec<qor::KeystoreInfo>;
