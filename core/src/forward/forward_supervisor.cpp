// A running forward's tasks: the supervisor that keeps its connection, the
// serve steps of local/dynamic and remote forwards, the relays and the
// counter publisher.

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "forward_task.hpp"
#include "qor/base/core_error.hpp"
#include "qor/forward/socks.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr Logger kForwardLog{"qor_core::forward"};
constexpr Clock::duration kFirstRetry = 2s;
constexpr Clock::duration kLongestRetry = 60s;
constexpr Clock::duration kConnectionCheck = 2s;
constexpr Clock::duration kCounterTick = 1s;
constexpr Clock::duration kHandshakeLimit = 15s;
constexpr Clock::duration kCancelLimit = 5s;
// Accepting again at once after running out of descriptors only fails
// again, as fast as the loop can turn: it waits, longer each time.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// Out of descriptors or memory for this process or the system: a wait may
// mend it, retrying at once cannot.
// By value and category only: comparing with an std::errc condition calls
// into the category, which the sanitizers' checks refuse for asio's.
bool is_resource_shortage(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

using Status = tl::expected<void, CoreError>;

// Two waits raced with `||` that are both cancelled from outside (a relay
// or publisher being cut) end in two operation_aborted; they come out as
// one, as from any single wait.
template <class T>
asio::awaitable<T> one_cancellation(asio::awaitable<T> op) {
  try {
    co_return co_await std::move(op);
  } catch (const asio::multiple_exceptions&) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

CoreError connection_closed() { return CoreError::connection("the SSH connection closed"); }

// Keeps a relay in the open count however it ends, a cut included.
struct OpenConnection {
  explicit OpenConnection(ForwardCounters& c) : counters(c) {
    counters.total_connections.fetch_add(1);
    counters.open_connections.fetch_add(1);
  }
  ~OpenConnection() { counters.open_connections.fetch_sub(1); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ForwardCounters& counters;
};

// True when the stop signal changed (or its sender is gone).
asio::awaitable<bool> stop_raised(Watch<bool>::Receiver& stop) {
  co_await stop.changed();
  co_return true;
}

// Waits until the delay has passed or the stop signal changes; true means
// stop.
asio::awaitable<bool> retry_wait(ForwardTask& task) {
  auto stop = task.stop;
  auto outcome = co_await one_cancellation(stop_raised(stop) || task.manager->clock().sleep_for(task.retry_delay));
  if (outcome.index() == 0) co_return true;
  co_return stop.get();
}

// The session is up: the forward serves, and the next loss starts the
// back-off from the beginning.
void session_up(ForwardTask& task) {
  task.manager->set_state(*task.record, task.forward.id, ForwardState::active());
  task.retry_delay = kFirstRetry;
}

asio::awaitable<void> forward_relay(std::shared_ptr<ForwardManager> manager, PortForward forward,
                                    std::shared_ptr<ForwardCounters> counters, tcp::socket socket,
                                    SshConnection handle) {
  OpenConnection open(*counters);
  std::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const std::string originator = ec ? std::string("127.0.0.1") : peer.address().to_string();
  const std::uint16_t originator_port = ec ? 0 : peer.port();

  std::string host = forward.target_host.value_or(std::string());
  std::uint16_t port = forward.target_port.value_or(0);
  std::optional<CoreError> failure;
  const bool dynamic = forward.kind == ForwardKind::Dynamic;
  if (dynamic) {
    auto handshake = co_await with_timeout(manager->clock(), kHandshakeLimit, socks_handshake(socket));
    if (!handshake) {
      failure = CoreError::connection("SOCKS handshake timed out");
    } else if (!*handshake) {
      failure = std::move(handshake->error());
    } else {
      host = std::move((*handshake)->first);
      port = (*handshake)->second;
    }
  }
  if (!failure) {
    auto opened = co_await handle.open_direct_tcpip(host, port, originator, originator_port);
    if (!opened) {
      // A channel cannot open on a connection that died (its keepalives
      // went unanswered, its socket broke): the link was lost, the server
      // refused nothing.
      const bool lost = handle.is_closed();
      if (dynamic) {
        co_await socks_reply(socket, socks::kConnectionRefused);
        failure = lost ? connection_closed()
                       : CoreError::connection(fmt::format("the server could not connect to {}:{}: {}", host, port,
                                                           opened.error().text));
      } else {
        failure = lost ? connection_closed() : CoreError::connection("the server could not connect: " + opened.error().text);
      }
    } else {
      Channel channel = std::move(*opened);
      if (dynamic) {
        if (auto written = co_await socks_reply(socket, socks::kSucceeded)) failure = CoreError::io(written);
      }
      if (!failure) {
        auto copied = co_await relay_copy(socket, channel, *counters);
        if (!copied) failure = std::move(copied.error());
      }
      co_await channel.close();
    }
  }
  if (failure) {
    kForwardLog.debug("relay ended: " + failure->message(), {{"forward", forward.id.to_string()}});
    counters->note_failure(failure->detail());
  }
}

asio::awaitable<Status> watch_connection(ForwardTask& task, SshConnection handle) {
  auto stop = task.stop;
  for (;;) {
    if (handle.is_closed()) co_return tl::unexpected(connection_closed());
    auto outcome = co_await one_cancellation(stop_raised(stop) || task.manager->clock().sleep_for(kConnectionCheck));
    if (outcome.index() == 0) co_return Status();
  }
}

asio::awaitable<Status> accept_loop(ForwardTask& task, SshConnection handle) {
  std::chrono::milliseconds pause = kFirstAcceptPause;
  for (;;) {
    auto [ec, socket] = co_await task.listener->async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) {
      kForwardLog.debug("accept failed: " + ec.message(), {{"forward", task.forward.id.to_string()}});
      if (is_resource_shortage(ec)) {
        // The waiting connections stay in the listen queue meanwhile. A
        // plain timer of the listener's executor: the wait ends with the
        // accept loop when the forward stops.
        asio::steady_timer timer(task.listener->get_executor());
        timer.expires_after(pause);
        auto [waited] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (waited == asio::error::operation_aborted) throw std::system_error(waited);
        pause = std::min(pause * 2, kLongestAcceptPause);
      }
      continue;
    }
    pause = kFirstAcceptPause;
    if (handle.is_closed()) {
      std::error_code ignored;
      socket.close(ignored);
      co_return tl::unexpected(connection_closed());
    }
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // A relay refused (the forward is at its limit) closes its socket as
    // the dropped task goes: the client sees the connection end at once.
    if (!task.relays->spawn(forward_relay(task.manager, task.forward, task.counters, std::move(socket), handle))) {
      kForwardLog.debug("connection refused: the forward already relays " + std::to_string(RelayGroup::kMaxRelays),
                        {{"forward", task.forward.id.to_string()}});
    }
  }
}

asio::awaitable<Status> serve_listener(ForwardTask& task, std::shared_ptr<PooledConnection> connection) {
  session_up(task);
  SshConnection handle = connection->handle();
  auto outcome = co_await one_cancellation(watch_connection(task, handle) || accept_loop(task, handle));
  co_return std::visit([](auto& status) { return std::move(status); }, outcome);
}

asio::awaitable<void> relay_forwarded_channel(std::shared_ptr<ForwardCounters> counters, Uuid forward_id,
                                              std::string host, std::uint16_t port, Channel channel) {
  OpenConnection open(*counters);
  auto executor = co_await asio::this_coro::executor;
  std::optional<CoreError> failure;
  tcp::socket socket(executor);
  if (host.empty()) {
    // No name to look up: the system resolver would pick this computer's
    // own loopback, which nobody asked for.
    failure = CoreError::io(std::string("could not resolve to any address"));
  } else {
    tcp::resolver resolver(executor);
    auto [rec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), asio::experimental::as_tuple(asio::use_awaitable));
    if (rec) {
      failure = CoreError::io(rec);
    } else if (results.empty()) {
      failure = CoreError::io(std::string("could not resolve to any address"));
    } else {
      auto [cec, endpoint] = co_await asio::async_connect(socket, results, asio::experimental::as_tuple(asio::use_awaitable));
      if (cec) failure = CoreError::io(cec);
    }
  }
  if (!failure) {
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto copied = co_await relay_copy(socket, channel, *counters);
    if (!copied) failure = std::move(copied.error());
  }
  if (failure) {
    kForwardLog.debug(fmt::format("remote forward relay to {}:{} ended: {}", host, port, failure->message()),
                      {{"forward", forward_id.to_string()}});
    counters->note_failure(fmt::format("could not connect to {}:{}: {}", host, port, failure->detail()));
  }
  co_await channel.close();
}

asio::awaitable<Status> serve_remote(ForwardTask& task, std::shared_ptr<PooledConnection> connection) {
  const PortForward& forward = task.forward;
  SshConnection handle = connection->handle();
  const Uuid connection_id = connection->id();
  std::weak_ptr<RelayGroup> weak_relays = task.relays;
  // Called by the connection layer for each channel the server opens; it
  // only starts the channel's task.
  auto handler = std::make_shared<std::function<void(Channel, std::string, std::uint32_t)>>(
      [weak_relays, counters = task.counters, id = forward.id, host = forward.target_host.value_or(std::string()),
       port = forward.target_port.value_or(0)](Channel channel, std::string, std::uint32_t) {
        auto relays = weak_relays.lock();
        if (!relays) return;  // the channel closes as it goes
        relays->spawn(relay_forwarded_channel(counters, id, host, port, std::move(channel)));
      });

  if (forward.bind_port != 0) task.pool->add_remote_forward(connection_id, forward.bind_port, handler);
  auto listened = co_await handle.listen_forward(forward.bind_address, forward.bind_port);
  if (!listened) {
    if (forward.bind_port != 0) task.pool->remove_remote_forward(connection_id, forward.bind_port);
    // The library does not tell a refusal from other failures: while the
    // connection lives, the server said no.
    if (handle.is_closed()) {
      co_return tl::unexpected(CoreError::connection("remote forward failed: " + listened.error().message()));
    }
    co_return tl::unexpected(CoreError::invalid_input(fmt::format(
        "the server refused to listen on {}:{} (the port may be in use, or AllowTcpForwarding / GatewayPorts may "
        "forbid it)",
        forward.bind_address, forward.bind_port)));
  }
  const std::uint16_t bound = *listened != 0 ? *listened : forward.bind_port;
  if (forward.bind_port == 0) task.pool->add_remote_forward(connection_id, bound, handler);
  {
    std::lock_guard lock(task.record->mutex);
    task.record->view.bound_port = bound;
    task.record->view.description = forward_description(forward, task.label, bound);
  }
  session_up(task);

  auto result = co_await watch_connection(task, handle);
  task.pool->remove_remote_forward(connection_id, bound);
  if (result && !handle.is_closed()) {
    // The answer, a failure and silence are all the same to a forward that
    // is going away.
    co_await with_timeout(task.manager->clock(), kCancelLimit, handle.cancel_forward(forward.bind_address, bound));
  }
  co_return result;
}

asio::awaitable<void> counter_publisher(std::shared_ptr<ForwardManager> manager, Uuid id,
                                        std::shared_ptr<ForwardCounters> counters, Watch<bool>::Receiver stop) {
  std::uint64_t total = 0, up = 0, down = 0, failed = 0;
  // No real count is this, so the first look always publishes.
  std::uint32_t open = std::numeric_limits<std::uint32_t>::max();
  for (;;) {
    const auto now_total = counters->total_connections.load();
    const auto now_up = counters->bytes_up.load();
    const auto now_down = counters->bytes_down.load();
    const auto now_open = counters->open_connections.load();
    const auto now_failed = counters->failed_connections.load();
    if (now_total != total || now_up != up || now_down != down || now_open != open || now_failed != failed) {
      failed = now_failed;
      total = now_total;
      up = now_up;
      down = now_down;
      open = now_open;
      manager->publish(id);
    }
    auto outcome = co_await one_cancellation(stop_raised(stop) || manager->clock().sleep_for(kCounterTick));
    if (outcome.index() == 0) co_return;
  }
}

}  // namespace

asio::awaitable<void> forward_supervisor(std::shared_ptr<ForwardTask> task) {
  auto executor = co_await asio::this_coro::executor;
  const Uuid id = task->forward.id;
  TaskSet helpers(executor);
  helpers.spawn(counter_publisher(task->manager, id, task->counters, task->stop));
  task->retry_delay = kFirstRetry;

  bool stopped = false;
  for (;;) {
    if (task->stop.get()) {
      stopped = true;
      break;
    }
    auto lease = co_await connect_leased(task->pool, task->spec, task->context);
    std::optional<CoreError> failure;
    bool lost = false;
    if (!lease) {
      failure = std::move(lease.error());
    } else {
      auto connection = lease->connection();
      Status served;
      if (task->forward.kind == ForwardKind::Remote && !task->listener) {
        served = co_await serve_remote(*task, connection);
      } else if (task->forward.kind != ForwardKind::Remote && task->listener) {
        served = co_await serve_listener(*task, connection);
      } else {
        served = tl::unexpected(CoreError::internal("forward has no listener"));
      }
      connection.reset();
      lease->release();
      if (served) {
        stopped = true;
        break;
      }
      failure = std::move(served.error());
      lost = true;
    }
    if (is_permanent(*failure)) {
      task->manager->set_state(*task->record, id, ForwardState::failed(failure->message()));
      break;
    }
    if (lost) {
      kForwardLog.info("port forward lost its connection: " + failure->message(), {{"forward", id.to_string()}});
    }
    task->manager->set_state(*task->record, id, ForwardState::reconnecting(failure->message()));
    if (co_await retry_wait(*task)) {
      stopped = true;
      break;
    }
    task->retry_delay = std::min(task->retry_delay * 2, kLongestRetry);
  }

  // Every relay of the forward ends with it, those of remote forwards too:
  // a stopped tunnel carries nothing more.
  task->relays->close();
  if (!stopped && !task->stop.get()) {
    auto stop = task->stop;
    co_await stop.changed();
  }
  helpers.cancel_all();
  if (task->listener) {
    std::error_code ignored;
    task->listener->close(ignored);
  }
}

}  // namespace qor
