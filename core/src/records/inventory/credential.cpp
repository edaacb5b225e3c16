#include "qor/inventory/credential.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::CredentialRecord>;
template struct qor::json::Codec<qor::CredentialBackup>;
template struct qor::json::Codec<qor::CredentialSecretInput>;
template struct qor::json::Codec<qor::CredentialInput>;
