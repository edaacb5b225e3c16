#pragma once

// Shell integration as a module: the integration works in the terminal
// sessions, through the session's own login.

#include <memory>

#include "qor/module/module.hpp"
#include "qor/shell_integration/shell_integration.hpp"

namespace qor {

class ShellIntegrationModule final : public Module {
 public:
  explicit ShellIntegrationModule(std::shared_ptr<ModuleContext> context);

  const ShellIntegration& integration() const noexcept { return integration_; }

 private:
  ShellIntegration integration_;
};

}  // namespace qor
