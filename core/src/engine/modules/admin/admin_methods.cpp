// The administrator-account requests: the work is the setup's own
// (admin_setup.cpp); a handler hands it the module's lock and test faults.

#include "engine/modules/admin/admin_module.hpp"
#include "admin/admin_setup.hpp"
#include "module/method_registry.hpp"
#include "qor/admin/admin_requests.hpp"
#include "qor/module/module_context.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> preview_admin_setup(AdminModule& module, api::PreviewAdminSetup& fields) {
  auto reply = co_await qor::preview_admin_setup(module.context(), fields.input, module.test_faults());
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return api::Response::of(api::ResponseKind::AdminPreview, *reply);
}

asio::awaitable<Reply> set_up_admin_account(AdminModule& module, api::SetUpAdminAccount& fields) {
  auto reply = co_await run_admin_setup(module, module.key_operation_lock(), fields.input, module.test_faults());
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return api::Response::of(api::ResponseKind::AdminSetup, *reply);
}

}  // namespace

void add_admin_methods(MethodRegistry& r) {
  r.add<api::PreviewAdminSetup, &preview_admin_setup>();
  r.add<api::SetUpAdminAccount, &set_up_admin_account>();
}

}  // namespace qor::methods
