#pragma once

// The credential health report: credentials nobody uses, weak keys, keys
// past their age limit, and logins that still use a password, each with the
// fix to offer. Reads the store (call it on the blocking pool) and changes
// nothing but the key fields of key credentials that lacked them.

#include <tl/expected.hpp>

#include <cstdint>

#include "qor/base/core_error.hpp"
#include "qor/keys/key_records.hpp"

namespace qor {

class Store;

tl::expected<CredentialHealth, CoreError> credential_health(Store& store, std::uint32_t key_max_age_days,
                                                            std::int64_t now_ms);

}  // namespace qor
