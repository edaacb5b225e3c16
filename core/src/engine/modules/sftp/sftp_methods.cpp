// SFTP sessions: opening one on a saved host or a quick target, closing
// one, listing them.

#include <asio/this_coro.hpp>

#include "module/method_registry.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/sftp/sftp_requests.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/store/store.hpp"
#include "engine/modules/sftp/sftp_module.hpp"

namespace qor {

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

asio::awaitable<Reply> sftp_open(SftpModule& module, api::SftpOpen& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  // Resolving a saved host reads the store: off the runtime.
  auto resolve = [store = *store, target = fields.target] { return resolve_target(*store, target); };
  auto target = co_await run_blocking(context.blocking_pool(), std::move(resolve));
  if (!target) co_return tl::unexpected(std::move(target.error()));
  auto ssh = context.ssh_context(fields.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  auto link = co_await sftp_start_channel(pool, target->spec, std::move(*ssh));
  if (!link) co_return tl::unexpected(std::move(link.error()));
  FsOps ops(context.blocking_pool());
  const ResolvedEndpoint side{link->client};
  auto home = co_await ops.home(side);
  if (!home) co_return tl::unexpected(std::move(home.error()));
  SftpSessionInfo info = module.manager().add(std::move(target->spec), target->host_id, std::move(*home),
                                                std::move(*link), pool->executor());
  co_return api::Response::of(api::ResponseKind::Sftp, info);
}

// Works while the vault is locked.
asio::awaitable<Reply> sftp_close(SftpModule& module, api::SftpClose& fields) {
  auto closed = co_await module.manager().close(fields.id);
  if (!closed) co_return tl::unexpected(std::move(closed.error()));
  co_return api::Response::unit();
}

// Works while the vault is locked.
Reply list_sftp(SftpModule& module) {
  return api::Response::of(api::ResponseKind::SftpSessions, module.manager().list());
}

}  // namespace

void add_sftp_methods(MethodRegistry& r) {
  r.add<api::SftpOpen, &sftp_open>();
  r.add<api::SftpClose, &sftp_close>();
  r.add_inline<&list_sftp>(api::Method::ListSftp);
}

}  // namespace methods
}  // namespace qor
