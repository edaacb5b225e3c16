#pragma once

// How the file methods find the side they work on (the engine's layer):
// the local disk at once, or an open SFTP session, reopened first when the
// connection under it has dropped.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/engine/core.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/sftp/fs_ops.hpp"

namespace qor {

class SftpManager;

SftpManager& sftp_manager(const Core& core);

asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> sftp_session_for(Core core, FsEndpoint endpoint);

}  // namespace qor
