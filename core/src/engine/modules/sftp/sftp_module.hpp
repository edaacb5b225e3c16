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

  SftpManager& manager() const noexcept { return *manager_; }
  asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> session_for(FsEndpoint endpoint) override;
  std::string session_title(const Uuid& session_id) const override;
  tl::expected<ConnectSpec, CoreError> session_spec(const Uuid& session_id) const override;
  SftpSessionInfo add_session(ConnectSpec spec, std::optional<Uuid> host_id, std::string home, SftpLink link,
                              asio::any_io_executor executor) override;
  asio::awaitable<tl::expected<void, CoreError>> close_session(const Uuid& session_id) override;

  void on_locking() override;

 private:
  std::shared_ptr<SftpManager> manager_;
};

}  // namespace qor
