#pragma once

// Turning the secret a user enters for a credential into what the store
// keeps: the stored secret and the key fields shown beside it.

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/stored_secret.hpp"

namespace qor {

struct ImportedSecret {
  StoredSecret secret;
  CredentialKeyFields fields;
};

// A password is kept as it is (never trimmed) and must not be empty; a
// pasted key, or a key read once from a file, must decode (with its
// passphrase when encrypted) and its certificate, if any, must read; a key
// file that stays on disk is described when it can be; an agent credential
// keeps its fingerprint. Failing changes nothing.
tl::expected<ImportedSecret, CoreError> import_credential_secret(const CredentialSecretInput& input);

}  // namespace qor
