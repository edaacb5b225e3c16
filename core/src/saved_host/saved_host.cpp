#include "qor/saved_host/saved_host.hpp"

#include <fmt/format.h>

#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/host_key_check.hpp"
#include "qor/store/store.hpp"

namespace qor {

tl::expected<ResolvedHost, CoreError> resolve_jump_chain(Store& store, const Uuid& host_id,
                                                         const std::optional<Uuid>& account_id, std::size_t depth) {
  if (depth > kMaxJumpDepth) return tl::make_unexpected(CoreError::invalid_input("the jump host chain is too deep"));
  auto view = effective_host(store, host_id);
  if (!view) return tl::make_unexpected(view.error());
  std::shared_ptr<const ConnectSpec> jump;
  if (view->jump_host_id) {
    // A broken chain is reported before anything about the target's login.
    auto hop = resolve_jump_chain(store, *view->jump_host_id, std::nullopt, depth + 1);
    if (!hop) return tl::make_unexpected(hop.error());
    jump = std::make_shared<const ConnectSpec>(std::move(hop->spec));
  }
  auto login = resolve_account(store, host_id, account_id);
  if (!login) return tl::make_unexpected(login.error());
  ResolvedHost resolved;
  ConnectSpec& spec = resolved.spec;
  spec.pool_key = login->id ? fmt::format("host:{}:acct:{}", host_id.to_string(), login->id->to_string())
                            : fmt::format("host:{}", host_id.to_string());
  spec.label = view->host.name;
  spec.address = view->host.address;
  spec.port = view->host.port;
  spec.username = login->username;
  spec.credential_id = login->credential_id;
  spec.start_directory = view->host.start_directory;
  spec.jump = std::move(jump);
  spec.key_only = false;
  resolved.login = std::move(*login);
  return resolved;
}

SshContext make_ssh_context(const LoginContext& login, std::chrono::seconds keepalive) {
  SshContext context;
  context.origin = login.origin;
  context.session_id = login.session_id;
  context.keepalive = keepalive;
  context.host_keys =
      make_host_key_verifier(login.store, login.prompts, login.origin, login.session_id, login.blocking);
  context.login = std::make_shared<LoginAuthenticator>(login);
  return context;
}

asio::awaitable<tl::expected<ConnectionLease, CoreError>> connect_saved_host(std::shared_ptr<ConnectionPool> pool,
                                                                            LoginContext login,
                                                                            std::chrono::seconds keepalive,
                                                                            Uuid host_id,
                                                                            std::optional<Uuid> account_id) {
  if (!login.store) co_return tl::make_unexpected(CoreError::locked());
  auto resolve = [store = login.store, host_id, account_id] { return resolve_jump_chain(*store, host_id, account_id); };
  auto resolved = co_await run_blocking_or_here(login.blocking, std::move(resolve));
  if (!resolved) co_return tl::make_unexpected(resolved.error());
  SshContext context = make_ssh_context(login, keepalive);
  co_return co_await connect_leased(std::move(pool), std::move(resolved->spec), std::move(context));
}

}  // namespace qor
