#pragma once

// The fields of the key operations that change hosts. Each struct declares
// its keys in declaration order, which is also the order of the positional
// form.

#include "qor/api/method.hpp"
#include "qor/json/record.hpp"
#include "qor/keys/key_records.hpp"

namespace qor::api {

struct DeployKey {
  static constexpr Method kMethod = Method::DeployKey;
  DeployKeyInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deployKey", json::field("input", &DeployKey::input));
  }
};

struct RotateKey {
  static constexpr Method kMethod = Method::RotateKey;
  RotateKeyInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "rotateKey", json::field("input", &RotateKey::input));
  }
};

struct SetPasswordLogin {
  static constexpr Method kMethod = Method::SetPasswordLogin;
  PasswordLoginInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setPasswordLogin", json::field("input", &SetPasswordLogin::input));
  }
};

}  // namespace qor::api
