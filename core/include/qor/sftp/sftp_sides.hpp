#pragma once

// The side a file request works on, as the SFTP sessions offer it to the
// file panes, the transfer queue, remote editing and shell integration:
// this computer's disk, or an open SFTP session reopened when the
// connection under it dropped.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "qor/base/core_error.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

// Whether a request may run a second time on a new connection when the one
// it used dropped under it. A drop is only seen once a request fails on it,
// and the request's own bytes may or may not have reached the server.
enum class SftpRetry : std::uint8_t {
  // Reads, and changes that end in the same state however often they run
  // (a mode or an owner set to given values).
  Safe,
  // Anything whose first run may already have done its work: a rename, a
  // removal or a new folder would fail or do it twice.
  Never,
};

// The request failed because the SFTP client it ran on has ended: its
// connection dropped (or the session closed) while the engine still held
// it for open. A time-out leaves the client running and is not such a
// failure.
bool sftp_side_dropped(const ResolvedEndpoint& side, const CoreError& error);

template <class T>
using SideWork = std::function<asio::awaitable<tl::expected<T, CoreError>>(const ResolvedEndpoint&)>;

class SftpSides {
 public:
  virtual ~SftpSides() = default;

  // The local disk at once, or an open SFTP session, reopened first when the
  // connection under it has dropped. Safe for a task that outlives the
  // engine: "core stopped" once it has gone, and the engine held while the
  // side opens.
  virtual asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> session_for(FsEndpoint endpoint) = 0;

  // The name an open session shows (its host's label); empty for one not
  // open.
  virtual std::string session_title(const Uuid& session_id) const = 0;
  // How an open session reached its host, for more channels to the same
  // login; NotFound for one not open.
  virtual tl::expected<ConnectSpec, CoreError> session_spec(const Uuid& session_id) const = 0;

  // Shows a session its caller started on its own link (publishing
  // "sftpChanged") until the caller closes it; `executor` is where a lock
  // closes it.
  virtual SftpSessionInfo add_session(ConnectSpec spec, std::optional<Uuid> host_id, std::string home,
                                      SftpLink link, asio::any_io_executor executor) = 0;
  virtual asio::awaitable<tl::expected<void, CoreError>> close_session(const Uuid& session_id) = 0;

  // Runs `work` on the endpoint's side. Where `retry` allows it and the SFTP
  // connection dropped under the first run, the side is resolved again
  // (which opens a new connection, as the ended client is no longer alive)
  // and the work runs once more; its second outcome is the answer. `work`
  // must not keep state between runs.
  template <class T>
  asio::awaitable<tl::expected<T, CoreError>> on_side(FsEndpoint endpoint, SftpRetry retry, SideWork<T> work) {
    auto side = co_await session_for(endpoint);
    if (!side) co_return tl::unexpected(std::move(side.error()));
    auto first = co_await work(*side);
    if (first || retry == SftpRetry::Never || !sftp_side_dropped(*side, first.error())) co_return std::move(first);
    auto again = co_await session_for(std::move(endpoint));
    if (!again) co_return tl::unexpected(std::move(again.error()));
    co_return co_await work(*again);
  }
};

}  // namespace qor
