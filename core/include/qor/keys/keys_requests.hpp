#pragma once

// The fields of the key methods that work on this computer: generating a
// key credential, reading its public key, exporting it to files, and
// listing where keys were deployed. Each
// struct declares its keys in declaration order, which is also the order of
// the positional form.

#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/keys/key_records.hpp"

namespace qor::api {

struct GenerateKey {
  static constexpr Method kMethod = Method::GenerateKey;
  GenerateKeyInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "generateKey", json::field("input", &GenerateKey::input));
  }
};

struct GetPublicKey {
  static constexpr Method kMethod = Method::GetPublicKey;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getPublicKey", json::field("id", &GetPublicKey::id));
  }
};

// The passphrase protects the exported private key; it lives in a wiping
// buffer, so nothing of it survives the request.
struct ExportKey {
  static constexpr Method kMethod = Method::ExportKey;
  Uuid id;
  std::string path;
  SecretBuffer passphrase;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "exportKey", json::field("id", &ExportKey::id),
                            json::field("path", &ExportKey::path),
                            json::field("passphrase", &ExportKey::passphrase));
  }
};

// Either filter may be null, which matches every deployment.
struct ListKeyDeployments {
  static constexpr Method kMethod = Method::ListKeyDeployments;
  std::optional<Uuid> credential_id;
  std::optional<Uuid> host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listKeyDeployments",
                            json::field("credentialId", &ListKeyDeployments::credential_id),
                            json::field("hostId", &ListKeyDeployments::host_id));
  }
};

}  // namespace qor::api
