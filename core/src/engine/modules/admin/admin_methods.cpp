// The administrator-account requests: the work is the setup's own
// (admin_setup.cpp); a handler hands it the module's ports and the fault
// the request asked for, which travels beside the input, not in it.

#include "engine/modules/admin/admin_module.hpp"
#include "admin/admin_setup.hpp"
#include "module/method_registry.hpp"
#include "qor/admin/admin_requests.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> preview_admin_setup(AdminModule& module, api::PreviewAdminSetup& fields) {
  const AdminSetupPorts ports = module.setup_ports();
  auto reply = co_await qor::preview_admin_setup(ports, fields.input, fields.input.fault);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return api::Response::of(api::ResponseKind::AdminPreview, *reply);
}

asio::awaitable<Reply> set_up_admin_account(AdminModule& module, api::SetUpAdminAccount& fields) {
  const AdminSetupPorts ports = module.setup_ports();
  auto reply = co_await run_admin_setup(ports, fields.input, fields.input.fault);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return api::Response::of(api::ResponseKind::AdminSetup, *reply);
}

}  // namespace

void add_admin_methods(MethodRegistry& r) {
  r.add<api::PreviewAdminSetup, &preview_admin_setup>();
  r.add<api::SetUpAdminAccount, &set_up_admin_account>();
}

}  // namespace qor::methods
