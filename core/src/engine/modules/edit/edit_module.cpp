#include "engine/modules/edit/edit_module.hpp"

#include "module/method_registry.hpp"
#include "qor/edit/edit_manager.hpp"
#include "qor/edit/temp_folder.hpp"
#include "qor/module/module_context.hpp"

namespace qor {
namespace {

std::shared_ptr<EditManager> make_edit_manager(const std::shared_ptr<ModuleContext>& context) {
  EditPorts ports{context, context, context->need<SftpSides>(), context->blocking_handle(), context->clock_handle()};
  const auto temp = user_temp_dir();
  return std::make_shared<EditManager>(std::move(ports), temp ? *temp / kEditFolder : std::filesystem::path());
}

}  // namespace

EditModule::EditModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), manager_(make_edit_manager(context_handle())) {}

void EditModule::on_locked() { manager_->stop_all(); }

namespace methods {
void add_edit_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_edit_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<EditModule>(std::move(context));
}

void add_edit_module_methods(methods::MethodRegistry& r) { methods::add_edit_methods(r); }

}  // namespace qor
