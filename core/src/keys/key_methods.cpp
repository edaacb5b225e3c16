// The key-management requests. Listing the agent's keys reads nothing from
// the store, but is served only while the vault is open, as every request
// of the credential editor is.

#include <utility>

#include "keys/keys_module.hpp"
#include "module/method_registry.hpp"
#include "qor/ssh/agent.hpp"

namespace qor::methods {
namespace {

// The agent is another process: its answer is waited for on the blocking
// pool, where this handler is registered.
Reply list_agent_keys_method(KeysModule& module) {
  if (auto store = module.context().store(); !store) return tl::unexpected(std::move(store.error()));
  return api::Response::of(api::ResponseKind::AgentKeys, list_agent_keys());
}

}  // namespace

void add_key_methods(MethodRegistry& r) { r.add<&list_agent_keys_method>(api::Method::ListAgentKeys); }

}  // namespace qor::methods
