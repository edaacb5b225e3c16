#pragma once

// Host keys the user trusts, by host pattern and key type.

#include <string>
#include <string_view>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/store/store.hpp"

namespace qor {

struct KnownHostKey {
  std::string key_type;
  std::string fingerprint;
};
struct KnownHostSummary {
  std::string host_pattern;
  std::string fingerprint;
};
Store::Result<std::vector<KnownHostKey>> known_host_keys(Store& store, std::string_view host_pattern);
// False when the same fingerprint is already stored for the pattern and
// key type (nothing is written then).
Store::Result<bool> save_known_host(Store& store, std::string_view host_pattern, std::string_view key_type,
                                    std::string_view fingerprint, std::string_view public_key, std::string_view source);
// What adding a key from outside did. An imported file is older news than
// a key the user already trusts, so it never replaces one.
enum class KnownHostAdd { Added, AlreadyStored, DifferentKeyKept };
Store::Result<KnownHostAdd> add_known_host(Store& store, std::string_view host_pattern, std::string_view key_type,
                                           std::string_view fingerprint, std::string_view public_key,
                                           std::string_view source);
Store::Status forget_known_host(Store& store, std::string_view host_pattern);
Store::Result<std::vector<KnownHostRecord>> list_known_hosts(Store& store);
Store::Result<std::vector<KnownHostSummary>> known_host_summaries(Store& store);
Store::Status delete_known_host(Store& store, const Uuid& id);

}  // namespace qor
