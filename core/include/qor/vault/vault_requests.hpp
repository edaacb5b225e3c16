#pragma once

// The fields of the vault methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form. An
// optional member is a key that may be missing or null.

#include <optional>

#include "qor/api/method.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct VaultInitialize {
  static constexpr Method kMethod = Method::VaultInitialize;
  std::optional<SecretBuffer> password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultInitialize", json::field("password", &VaultInitialize::password));
  }
};

struct VaultUnlock {
  static constexpr Method kMethod = Method::VaultUnlock;
  std::optional<SecretBuffer> password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultUnlock", json::field("password", &VaultUnlock::password));
  }
};

struct VaultSetPassword {
  static constexpr Method kMethod = Method::VaultSetPassword;
  std::optional<SecretBuffer> current;
  std::optional<SecretBuffer> next;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultSetPassword", json::field("current", &VaultSetPassword::current),
                            json::field("new", &VaultSetPassword::next));
  }
};

struct VaultHelloEnable {
  static constexpr Method kMethod = Method::VaultHelloEnable;
  SecretBuffer password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultHelloEnable", json::field("password", &VaultHelloEnable::password));
  }
};

struct VaultHelloDisable {
  static constexpr Method kMethod = Method::VaultHelloDisable;
  SecretBuffer password;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "vaultHelloDisable", json::field("password", &VaultHelloDisable::password));
  }
};

}  // namespace qor::api
