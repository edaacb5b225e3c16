// The key operation requests: the work is each operation's own
// (deploy_run.cpp, rotate_run.cpp, password_switch.cpp); a handler hands it
// the module's key operation lock.

#include "keyops/key_operations.hpp"
#include "engine/modules/keyops/keyops_module.hpp"
#include "module/method_registry.hpp"
#include "qor/keyops/keyops_requests.hpp"
#include "qor/module/module_context.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> deploy_key(KeyopsModule& module, api::DeployKey& fields) {
  auto done = co_await run_key_deployment(module.run_ports(), module.key_operation_lock(), fields.input);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return api::Response::of(api::ResponseKind::KeyOperation, *done);
}

asio::awaitable<Reply> rotate_key(KeyopsModule& module, api::RotateKey& fields) {
  auto done = co_await run_key_rotation(module.run_ports(), module.key_operation_lock(), fields.input);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return api::Response::of(api::ResponseKind::KeyOperation, *done);
}

asio::awaitable<Reply> set_password_login(KeyopsModule& module, api::SetPasswordLogin& fields) {
  auto host = co_await run_password_login_switch(module.run_ports(), module.key_operation_lock(), fields.input);
  if (!host) co_return tl::unexpected(std::move(host.error()));
  co_return api::Response::of(api::ResponseKind::Host, *host);
}

}  // namespace

void add_keyops_methods(MethodRegistry& r) {
  r.add<api::DeployKey, &deploy_key>();
  r.add<api::RotateKey, &rotate_key>();
  r.add<api::SetPasswordLogin, &set_password_login>();
}

}  // namespace qor::methods
