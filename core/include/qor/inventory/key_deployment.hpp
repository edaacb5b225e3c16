#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// One recorded deployment of a key credential for one login of one host,
// as listed to the interface.
struct KeyDeployment {
  Uuid credential_id;
  Uuid host_id;
  std::string host_name;
  std::optional<Uuid> account_id;  // none: the host's own login
  std::optional<std::string> account_label;
  std::string username;
  std::int64_t deployed_at = 0;
  std::optional<std::int64_t> verified_at;  // last proven key-only login
  std::optional<Uuid> previous_credential_id;

  friend bool operator==(const KeyDeployment&, const KeyDeployment&) = default;

  static constexpr auto json_fields() {
    using K = KeyDeployment;
    return json::record("KeyDeployment", json::field("credentialId", &K::credential_id),
                        json::field("hostId", &K::host_id), json::field("hostName", &K::host_name),
                        json::field("accountId", &K::account_id), json::field("accountLabel", &K::account_label),
                        json::field("username", &K::username), json::field("deployedAt", &K::deployed_at),
                        json::field("verifiedAt", &K::verified_at),
                        json::field("previousCredentialId", &K::previous_credential_id));
  }
};

// The same deployment as backup files carry it: without the names.
struct DeploymentRecord {
  Uuid credential_id;
  Uuid host_id;
  std::optional<Uuid> account_id;
  std::string username;
  std::int64_t deployed_at = 0;
  std::optional<std::int64_t> verified_at;
  std::optional<Uuid> previous_credential_id;

  friend bool operator==(const DeploymentRecord&, const DeploymentRecord&) = default;

  static constexpr auto json_fields() {
    using D = DeploymentRecord;
    return json::record("DeploymentRecord", json::field("credentialId", &D::credential_id),
                        json::field("hostId", &D::host_id), json::field("accountId", &D::account_id),
                        json::field("username", &D::username), json::field("deployedAt", &D::deployed_at),
                        json::field("verifiedAt", &D::verified_at),
                        json::field("previousCredentialId", &D::previous_credential_id));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::KeyDeployment>;
extern template struct qor::json::Codec<qor::DeploymentRecord>;
