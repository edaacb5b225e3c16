#pragma once

// SFTP sessions as a module: the open sessions (closed by a lock that closes
// open work), and the side a file request works on, which it offers the
// file panes, the transfer queue, remote editing and shell integration.

#include <asio/awaitable.hpp>
#include <memory>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/module/module.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor {

class SftpModule final : public Module, public SftpSides {
 public:
  explicit SftpModule(std::shared_ptr<ModuleContext> context);

  SftpManager& manager() const noexcept override { return *manager_; }
  asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> session_for(FsEndpoint endpoint) override;

  void on_locking() override;

 private:
  std::shared_ptr<SftpManager> manager_;
};

// `SftpSides::session_for` for a task that may outlive the engine (a
// transfer, a remote edit): "core stopped" once the engine has gone, and the
// engine held while the side opens.
asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> open_side(std::shared_ptr<ModuleContext> context,
                                                                     FsEndpoint endpoint);

}  // namespace qor
