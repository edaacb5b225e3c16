#include "engine/modules/fs/fs_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor {

namespace methods {
void add_fs_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_fs_module(std::shared_ptr<ModuleContext> context) {
  context->need<SftpSides>();
  return std::make_shared<FsModule>(std::move(context));
}

void add_fs_module_methods(methods::MethodRegistry& r) {
  methods::add_fs_methods(r);
}

}  // namespace qor
