#include "engine/modules/sftp/sftp_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

SftpModule::SftpModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), manager_(std::make_shared<SftpManager>(this->context().events())) {}

void SftpModule::on_locking() { manager_->on_locking(); }

asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> SftpModule::session_for(FsEndpoint endpoint) {
  const auto engine = context().hold();
  if (!engine) co_return tl::unexpected(CoreError::internal("core stopped"));
  const auto* remote = endpoint.as_sftp();
  if (remote == nullptr) co_return ResolvedEndpoint{};
  auto ssh = context().ssh_context(std::nullopt);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context().connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
  SftpManager::Reopen reopen = [pool, ssh = std::move(*ssh)](const ConnectSpec& spec) {
    return sftp_start_channel(pool, spec, ssh);
  };
  auto client = co_await manager_->client(remote->id, std::move(reopen));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return ResolvedEndpoint{std::move(*client)};
}

std::string SftpModule::session_title(const Uuid& session_id) const { return manager_->title(session_id); }

tl::expected<ConnectSpec, CoreError> SftpModule::session_spec(const Uuid& session_id) const {
  auto session = manager_->get(session_id);
  if (!session) return tl::unexpected(std::move(session.error()));
  return (*session)->spec;
}

SftpSessionInfo SftpModule::add_session(ConnectSpec spec, std::optional<Uuid> host_id, std::string home,
                                        SftpLink link, asio::any_io_executor executor) {
  return manager_->add(std::move(spec), host_id, std::move(home), std::move(link), std::move(executor));
}

asio::awaitable<tl::expected<void, CoreError>> SftpModule::close_session(const Uuid& session_id) {
  co_return co_await manager_->close(session_id);
}

namespace methods {
void add_sftp_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_sftp_module(std::shared_ptr<ModuleContext> context) {
  auto module = std::make_shared<SftpModule>(context);
  context->provide<SftpSides>(module);
  return module;
}

void add_sftp_module_methods(methods::MethodRegistry& r) { methods::add_sftp_methods(r); }

}  // namespace qor
