// The credential requests. Secrets go in and never come back out: every
// reply is the credential's description, which has no field for a
// password, a key text, a passphrase or a certificate.

#include <utility>
#include <vector>

#include "engine/modules/inventory/inventory_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/store/store.hpp"

// The `credentials` reply.
template struct qor::json::Codec<std::vector<qor::CredentialRecord>>;

namespace qor::methods {
namespace {

Reply list_credentials(InventoryModule&, Store& store) {
  auto records = qor::list_credentials(store);
  if (!records) return tl::unexpected(std::move(records.error()));
  return api::Response::of(api::ResponseKind::Credentials, *records);
}

// The key import reads key files from the local disk here, on the blocking
// pool like every handler of this file; the store's lock is taken only for
// the write that follows.
Reply create_credential(InventoryModule& module, Store& store, api::CreateCredential& fields) {
  auto record = qor::create_credential(store, fields.input);
  if (!record) return tl::unexpected(std::move(record.error()));
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  return api::Response::of(api::ResponseKind::Credential, *record);
}

// Without a secret only the label changes and the stored secret stays.
Reply update_credential(InventoryModule& module, Store& store, api::UpdateCredential& fields) {
  auto record = qor::update_credential(store, fields.id, fields.input);
  if (!record) return tl::unexpected(std::move(record.error()));
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  return api::Response::of(api::ResponseKind::Credential, *record);
}

Reply delete_credential(InventoryModule& module, Store& store, api::DeleteCredential& fields) {
  if (auto deleted = qor::delete_credential(store, fields.id, module.context().inventory_cleanups()); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  // Hosts, groups and accounts that logged in with it now have none.
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  module.context().events().publish(Event(EventKind::TreeChanged));
  module.context().events().publish(Event(EventKind::AccountsChanged));
  return api::Response::unit();
}

}  // namespace

void add_credential_methods(MethodRegistry& r) {
  r.add<&list_credentials>(api::Method::ListCredentials, kOpenStore);
  r.add<api::CreateCredential, &create_credential>(kOpenStore);
  r.add<api::UpdateCredential, &update_credential>(kOpenStore);
  r.add<api::DeleteCredential, &delete_credential>(kOpenStore);
}

}  // namespace qor::methods
