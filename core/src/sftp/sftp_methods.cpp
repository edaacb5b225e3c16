// SFTP sessions: opening one on a saved host or a quick target, closing
// one, listing them; and the resolution of a file request's side, which
// reopens a session whose connection dropped.

#include <asio/this_coro.hpp>

#include "dispatch/method_registry.hpp"
#include "engine/core_state.hpp"
#include "qor/engine/session_targets.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/sftp/sftp_requests.hpp"
#include "qor/store/store.hpp"
#include "sftp/sftp_session_for.hpp"

namespace qor {

SftpManager& sftp_manager(const Core& core) { return *core.state()->sftp; }

asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> sftp_session_for(Core core, FsEndpoint endpoint) {
  const auto* remote = endpoint.as_sftp();
  if (remote == nullptr) co_return ResolvedEndpoint{};
  auto context = core.ssh_context(std::nullopt);
  if (!context) co_return tl::unexpected(std::move(context.error()));
  auto pool = core.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
  SftpManager::Reopen reopen = [pool, context = std::move(*context)](const ConnectSpec& spec) {
    return sftp_start_channel(pool, spec, context);
  };
  auto client = co_await sftp_manager(core).client(remote->id, std::move(reopen));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return ResolvedEndpoint{std::move(*client)};
}

bool sftp_side_dropped(const ResolvedEndpoint& side, const CoreError& error) {
  return !side.is_local() && error.kind() == CoreError::Kind::Connection && side.sftp->closed();
}

namespace methods {
namespace {

struct ResolvedTarget {
  ConnectSpec spec;
  std::optional<Uuid> host_id;
};

tl::expected<ResolvedTarget, CoreError> resolve_target(Store& store, const SessionTarget& target) {
  ResolvedTarget out;
  if (const auto* host = target.as_host()) {
    auto resolved = resolve_jump_chain(store, host->host_id, host->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    out.spec = std::move(resolved->spec);
    out.host_id = host->host_id;
  } else {
    const auto& quick = *target.as_quick();
    out.spec = quick_target_spec(quick.username, quick.address, quick.port, quick.credential_id);
  }
  if (auto ok = check_connect_spec_texts(out.spec); !ok) return tl::unexpected(std::move(ok.error()));
  return out;
}

asio::awaitable<Reply> sftp_open(Core& core, api::SftpOpen& fields) {
  auto store = core.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  // Resolving a saved host reads the store: off the runtime.
  auto resolve = [store = *store, target = fields.target] { return resolve_target(*store, target); };
  auto target = co_await run_blocking(core.blocking_pool(), std::move(resolve));
  if (!target) co_return tl::unexpected(std::move(target.error()));
  auto context = core.ssh_context(fields.origin);
  if (!context) co_return tl::unexpected(std::move(context.error()));
  auto pool = core.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  auto link = co_await sftp_start_channel(pool, target->spec, std::move(*context));
  if (!link) co_return tl::unexpected(std::move(link.error()));
  FsOps ops(core.blocking_pool());
  const ResolvedEndpoint side{link->client};
  auto home = co_await ops.home(side);
  if (!home) co_return tl::unexpected(std::move(home.error()));
  SftpSessionInfo info = sftp_manager(core).add(std::move(target->spec), target->host_id, std::move(*home),
                                                std::move(*link), pool->executor());
  co_return api::Response::of(api::ResponseKind::Sftp, info);
}

// Works while the vault is locked.
asio::awaitable<Reply> sftp_close(Core& core, api::SftpClose& fields) {
  auto closed = co_await sftp_manager(core).close(fields.id);
  if (!closed) co_return tl::unexpected(std::move(closed.error()));
  co_return api::Response::unit();
}

// Works while the vault is locked.
Reply list_sftp(Core& core) {
  return api::Response::of(api::ResponseKind::SftpSessions, sftp_manager(core).list());
}

}  // namespace

void add_sftp_methods(MethodRegistry& r) {
  r.add<api::SftpOpen, &sftp_open>();
  r.add<api::SftpClose, &sftp_close>();
  r.add_inline<&list_sftp>(api::Method::ListSftp);
}

}  // namespace methods
}  // namespace qor
