#pragma once

// SFTP sessions as a module: the open sessions (closed by a lock that closes
// open work), and the side a file request works on, which the file panes,
// the transfer queue, remote editing and shell integration all use.

#include <asio/awaitable.hpp>
#include <memory>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/module/module.hpp"
#include "qor/sftp/fs_ops.hpp"

namespace qor {

class SftpManager;

class SftpModule final : public Module {
 public:
  explicit SftpModule(std::shared_ptr<ModuleContext> context);

  SftpManager& manager() const noexcept { return *manager_; }

  // The local disk at once, or an open SFTP session, reopened first when the
  // connection under it has dropped. The caller keeps the module alive
  // until it resumes.
  asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> session_for(FsEndpoint endpoint);

  void on_locking() override;

 private:
  std::shared_ptr<SftpManager> manager_;
};

// `SftpModule::session_for` for a task that may outlive the engine (a
// transfer, a remote edit): "core stopped" once the engine has gone, and the
// engine held while the side opens.
asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> open_side(std::shared_ptr<ModuleContext> context,
                                                                     FsEndpoint endpoint);

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_sftp_module(std::shared_ptr<ModuleContext> context);
void add_sftp_module_methods(methods::MethodRegistry& r);

}  // namespace qor
