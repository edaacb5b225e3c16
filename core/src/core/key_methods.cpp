// The key-management requests. Listing the agent's keys reads nothing from
// the store, but is served only while the vault is open, as every request
// of the credential editor is.

#include <utility>

#include "method_table.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/agent.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> list_agent_keys_method(Core& core) {
  {
    auto store = core.store();
    if (!store) co_return tl::unexpected(std::move(store.error()));
  }
  // The agent is another process: its answer is awaited off the runtime.
  auto list = [] { return list_agent_keys(); };
  std::vector<AgentKey> keys = co_await run_blocking(core.blocking_pool(), std::move(list));
  co_return api::Response::of(api::ResponseKind::AgentKeys, keys);
}

}  // namespace

void add_key_methods(MethodTable& table) { table.add_awaited<&list_agent_keys_method>(api::Method::ListAgentKeys); }

}  // namespace qor::methods
