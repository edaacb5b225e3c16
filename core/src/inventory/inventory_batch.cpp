#include "qor/inventory/inventory_batch.hpp"

#include <memory>
#include <utility>

#include "inventory_internal.hpp"

namespace qor {

InventoryBatch::InventoryBatch(sql::Connection& db) : db_(db), orders_(std::make_unique<store_detail::SortOrders>()) {}

InventoryBatch::~InventoryBatch() = default;

Store::Result<Group> InventoryBatch::create_group(const GroupInput& input) {
  return store_detail::insert_group(db_, input, orders_.get());
}

Store::Result<Host> InventoryBatch::create_host(const HostInput& input) {
  return store_detail::create_host(db_, input, orders_.get());
}

Store::Result<CredentialRecord> InventoryBatch::create_credential(std::string_view label, StoredSecret secret,
                                                                  const CredentialKeyFields& fields) {
  return store_detail::insert_credential(db_, label, std::move(secret), fields);
}

Store::Result<std::vector<std::optional<CoreError>>> InventoryBatch::link_jump_hosts(
    const std::vector<JumpLink>& links) {
  return store_detail::link_jump_hosts(db_, links);
}

Store::Result<KnownHostAdd> InventoryBatch::add_known_host(std::string_view host_pattern, std::string_view key_type,
                                                           std::string_view fingerprint, std::string_view public_key,
                                                           std::string_view source) {
  return store_detail::add_known_host(db_, host_pattern, key_type, fingerprint, public_key, source);
}

Store::Result<std::vector<KnownHostRecord>> InventoryBatch::remove_known_hosts_of_key(
    std::string_view fingerprint, const std::function<bool(std::string_view)>& covered) {
  return store_detail::remove_known_hosts_of_key(db_, fingerprint, covered);
}

}  // namespace qor
