// The key-management requests that work on this computer: listing the
// agent's keys, generating a key credential, reading its public key,
// exporting it, and listing where keys were deployed. Every one is served only while the vault is open, as every
// request of the credential editor is, and runs on the blocking pool: a
// 4096-bit RSA generation, the export's key derivation and its file writes
// must not hold a runtime thread.

#include <string_view>
#include <vector>
#include <utility>

#include "engine/modules/keys/keys_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/keys/keys_requests.hpp"
#include "qor/keyops/key_activity.hpp"
#include "qor/module/module_context.hpp"
#include "qor/ssh/agent.hpp"
#include "qor/store/store.hpp"

// The `keyDeployments` reply.
template struct qor::json::Codec<std::vector<qor::KeyDeployment>>;

namespace qor::methods {
namespace {

KeyActivityLog activity_of(KeysModule& module) { return key_activity_log(module.context()); }

// The agent is another process: its answer is waited for on the blocking
// pool, where this handler is registered.
Reply list_agent_keys_method(KeysModule&, Store&) {
  return api::Response::of(api::ResponseKind::AgentKeys, list_agent_keys());
}

Reply generate_key_method(KeysModule& module, Store& store, api::GenerateKey& fields) {
  auto record = generate_key(store, fields.input, activity_of(module));
  if (!record) return tl::unexpected(std::move(record.error()));
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  return api::Response::of(api::ResponseKind::Credential, *record);
}

Reply get_public_key_method(KeysModule&, Store& store, api::GetPublicKey& fields) {
  auto line = get_public_key(store, fields.id);
  if (!line) return tl::unexpected(std::move(line.error()));
  return api::Response::of(api::ResponseKind::PublicKey, *line);
}

// The passphrase's buffer wipes itself when the request's fields go.
Reply export_key_method(KeysModule& module, Store& store, api::ExportKey& fields) {
  auto exported = export_key(store, fields.id, fields.path, fields.passphrase, activity_of(module));
  fields.passphrase.reset();
  if (!exported) return tl::unexpected(std::move(exported.error()));
  return api::Response::unit();
}

// Newest first; deployments on hosts that are gone are left out.
Reply list_key_deployments_method(KeysModule&, Store& store, api::ListKeyDeployments& fields) {
  auto list = list_key_deployments(store, fields.credential_id, fields.host_id);
  if (!list) return tl::unexpected(std::move(list.error()));
  return api::Response::of(api::ResponseKind::KeyDeployments, *list);
}

}  // namespace

void add_key_methods(MethodRegistry& r) {
  r.add<&list_agent_keys_method>(api::Method::ListAgentKeys, kOpenStore);
  r.add<api::GenerateKey, &generate_key_method>(kOpenStore);
  r.add<api::GetPublicKey, &get_public_key_method>(kOpenStore);
  r.add<api::ExportKey, &export_key_method>(kOpenStore);
  r.add<api::ListKeyDeployments, &list_key_deployments_method>(kOpenStore);
}

}  // namespace qor::methods
