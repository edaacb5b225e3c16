#pragma once

// The transfer queue as a module: the queue with its worker, which opens its
// sides through the SFTP module and reads the settings through the context,
// and its scheduler, started with the engine's background tasks. The file
// panes' bookmarks belong to it too.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class TransferManager;

class TransferModule final : public Module {
 public:
  explicit TransferModule(std::shared_ptr<ModuleContext> context);

  TransferManager& manager() const noexcept { return *manager_; }
  const std::shared_ptr<TransferManager>& manager_handle() const noexcept { return manager_; }

  void start(Runtime& runtime) override;

 private:
  std::shared_ptr<TransferManager> manager_;
};

}  // namespace qor
