#include "qor/keys/key_records.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::GenerateKeyInput>;
template struct qor::json::Codec<qor::KeyTarget>;
template struct qor::json::Codec<qor::DeployKeyInput>;
template struct qor::json::Codec<qor::RotateKeyInput>;
template struct qor::json::Codec<qor::PasswordLoginInput>;
template struct qor::json::Codec<qor::KeyHostResult>;
template struct qor::json::Codec<qor::KeyOperation>;
template struct qor::json::Codec<qor::KeyOperationProgress>;
template struct qor::json::Codec<qor::KeyHealthIssue>;
template struct qor::json::Codec<qor::CredentialHealth>;
