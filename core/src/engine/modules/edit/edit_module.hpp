#pragma once

// Remote editing as a module: the open edits, each a working copy in the
// private temporary folder, uploaded through the SFTP module's sessions.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class EditManager;

class EditModule final : public Module {
 public:
  explicit EditModule(std::shared_ptr<ModuleContext> context);

  EditManager& manager() const noexcept { return *manager_; }
  const std::shared_ptr<EditManager>& manager_handle() const noexcept { return manager_; }

  // Every lock ends the edits and removes their working copies.
  void on_locked() override;

 private:
  std::shared_ptr<EditManager> manager_;
};

}  // namespace qor
