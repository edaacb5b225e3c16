#include "engine/modules/admin/admin_module.hpp"

#include "module/method_registry.hpp"
#include "qor/admin/admin_setup_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/keyops/key_operation_lock.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

AdminSetupPorts AdminModule::setup_ports() const {
  const std::shared_ptr<ModuleContext>& c = context_handle();
  return AdminSetupPorts{keyops_run::key_run_ports(c), c->service_handle<KeyOperationLock>(), faults_};
}

namespace methods {
void add_admin_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_admin_module(std::shared_ptr<ModuleContext> context) {
  context->need<KeyOperationLock>();
  add_admin_setup_cleanups(context->inventory_cleanups());
  return std::make_shared<AdminModule>(std::move(context));
}

void add_admin_module_methods(methods::MethodRegistry& r) { methods::add_admin_methods(r); }

}  // namespace qor
