#pragma once

// What one running forward's tasks share, and the tasks themselves: the
// supervisor, its serve steps, the relays and the counter publisher.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "qor/forward/forward_manager.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/runtime/watch.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/connection.hpp"

namespace qor {

// Relays of one forward, cut together when the forward ends. Once closed,
// nothing new starts in it: a forwarded channel that arrives late is dropped.
// At most kMaxRelays run at once: each holds a socket and a channel, and a
// flood of connections to one forward must not take every descriptor the
// engine has (its files and other forwards need them too).
class RelayGroup {
 public:
  static constexpr std::size_t kMaxRelays = 256;

  explicit RelayGroup(asio::any_io_executor executor) : tasks_(std::move(executor)) {}
  // False, and the task dropped unstarted, when the group is closed or full.
  bool spawn(asio::awaitable<void> task) {
    std::lock_guard lock(mutex_);
    if (closed_ || tasks_.size() >= kMaxRelays) return false;
    tasks_.spawn(std::move(task));
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks_.cancel_all();
  }
  std::size_t size() const { return tasks_.size(); }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  TaskSet tasks_;
};

struct ForwardTask {
  explicit ForwardTask(Watch<bool>::Receiver stop_signal) : stop(std::move(stop_signal)) {}

  std::shared_ptr<ForwardManager> manager;
  PortForward forward;
  ConnectSpec spec;
  SshContext context;
  std::string label;
  std::shared_ptr<ConnectionPool> pool;
  std::optional<asio::ip::tcp::acceptor> listener;
  std::shared_ptr<ForwardRecord> record;
  std::shared_ptr<ForwardCounters> counters;
  Watch<bool>::Receiver stop;
  std::shared_ptr<RelayGroup> relays;
  Clock::duration retry_delay{};
};

asio::awaitable<void> forward_supervisor(std::shared_ptr<ForwardTask> task);

// Copies both ways between the local stream and the channel until both
// sides have ended, counting what is read from each; a half-close on one
// side is passed on as end-of-file to the other. Resets, broken pipes and
// early ends count as a normal end.
asio::awaitable<tl::expected<void, CoreError>> relay_copy(asio::ip::tcp::socket& local, Channel& channel,
                                                          ForwardCounters& counters);

// The SOCKS handshake on an accepted stream: the target, or the I/O error's
// text. Writes the method choice and the handshake's own refusals.
asio::awaitable<tl::expected<std::pair<std::string, std::uint16_t>, CoreError>> socks_handshake(
    asio::ip::tcp::socket& client);
asio::awaitable<std::error_code> socks_reply(asio::ip::tcp::socket& client, std::uint8_t code);

}  // namespace qor
