#pragma once

// The file panes' requests on either side, as a module: the local disk at
// once, a remote side through the SFTP module's sessions.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class FsModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_fs_module(std::shared_ptr<ModuleContext> context);
void add_fs_module_methods(methods::MethodRegistry& r);

}  // namespace qor
