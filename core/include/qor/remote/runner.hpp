#pragma once

// The remote command runner: one command on a host over its own exec channel
// of the pooled connection, collected or streamed, under a time limit.
//
// Every run, whichever way it ends, leaves nothing behind on the host that
// it could still stop: when its limit passes or the caller cancels it, the
// remote command is sent TERM and its channel is closed, so a root step does
// not go on after its caller has given up (and perhaps rolled back). A run
// that ends without an exit status (the connection dropped, the command was
// killed by a signal) is a failure, never a silent partial success.
//
// Runs share the connection, never a channel, and hold its lease until they
// return. The output callback of a streamed run is called on the run's own
// task, one chunk at a time.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/remote/remote_types.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

// Where a run goes: the pool (whose clock measures the limits), the context
// that connecting needs, and the host and account.
struct RemoteTarget {
  std::shared_ptr<ConnectionPool> pool;
  SshContext context;
  ConnectSpec spec;
};

template <typename T>
using RemoteResult = tl::expected<T, RemoteError>;

// 0: standard output, 1: standard error (extended data of any type).
using RemoteOutputCallback = std::function<void(int stream, std::string_view chunk)>;

// A POSIX command through `sh -c`, with sudo as the command says, collected.
// A failed sudo is classified into its own error; any other failed command
// comes back as output with its exit status.
asio::awaitable<RemoteResult<RemoteOutput>> run_remote_command(RemoteTarget target, RemoteCommand command);

// A complete command line sent unchanged, with optional standard input,
// collected (the PowerShell runner and the platform probe use it).
asio::awaitable<RemoteResult<RemoteOutput>> run_remote_plain(RemoteTarget target, std::string command_line,
                                                             std::optional<SecretBuffer> input,
                                                             std::chrono::nanoseconds timeout);

// The long-running form: every chunk goes to `on_output` as it arrives.
// `cancel` stops the run (TERM, then close) and gives StreamEnd::Cancelled.
asio::awaitable<RemoteResult<StreamEnd>> run_remote_streaming(RemoteTarget target, RemoteCommand command,
                                                              RemoteOutputCallback on_output,
                                                              CancellationToken cancel = {});

// Sends TERM to the command on `channel`, then closes the channel; waits at
// most 2 seconds for each step and ignores their failures.
asio::awaitable<void> stop_remote_command(Channel& channel, std::shared_ptr<Clock> clock);

}  // namespace qor
