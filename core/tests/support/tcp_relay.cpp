#include "support/tcp_relay.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "support/net.hpp"

namespace qor::test {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Above this much held data per direction the relay stops reading, so a
// stalled or delayed fast sender is slowed instead of filling memory.
constexpr std::size_t kMaxHeld = 4 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

struct Counters {
  std::array<std::atomic<std::uint64_t>, 2> bytes{};
  std::array<std::atomic<std::uint64_t>, 2> held{};
  std::array<std::atomic<std::int64_t>, 2> delay_ns{};
  std::array<std::atomic<std::uint64_t>, 2> rate{};
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stalled{false};
  // The count of `bytes` at which a direction stalls; 0 for none.
  std::array<std::atomic<std::uint64_t>, 2> stall_at{};
  std::array<std::atomic<bool>, 2> cut_next{};
};

struct Chunk {
  std::vector<char> data;
  Clock::time_point due;
  std::size_t sent = 0;  // bytes already passed on, under a rate limit
};

// Wakes a coroutine waiting on it; the coroutine re-checks its state
// afterwards. Everything runs on the relay's one thread, so a wake cannot
// fall between a check and the wait.
class Signal {
 public:
  explicit Signal(asio::any_io_executor executor) : timer_(executor) {}
  asio::awaitable<void> wait_until(Clock::time_point when) {
    timer_.expires_at(when);
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class Connection {
 public:
  Connection(tcp::socket client, Counters& counters)
      : client_(std::move(client)),
        server_(client_.get_executor()),
        counters_(counters),
        pipes_{Pipe{client_.get_executor()}, Pipe{client_.get_executor()}} {
    ++counters_.open;
  }
  ~Connection() {
    for (int d = 0; d < 2; ++d) counters_.held[d] -= pipes_[d].held_bytes;
    --counters_.open;
  }

  // Each coroutine holds the connection through its own parameter, since it
  // starts only after its spawner has moved on.
  static asio::awaitable<void> run(std::shared_ptr<Connection> self, tcp::endpoint target) {
    asio::error_code ec;
    co_await self->server_.async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      self->abort();
      co_return;
    }
    self->server_.set_option(tcp::no_delay(true), ec);
    self->client_.set_option(tcp::no_delay(true), ec);
    auto executor = self->client_.get_executor();
    for (int d = 0; d < 2; ++d) {
      asio::co_spawn(executor, read_side(self, d), asio::detached);
      asio::co_spawn(executor, write_side(self, d), asio::detached);
    }
  }

  // Resets both sides: the peers see the connection drop, not end.
  void abort() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ec;
    for (tcp::socket* socket : {&client_, &server_}) {
      if (socket->is_open()) {
        socket->set_option(asio::socket_base::linger(true, 0), ec);
        socket->close(ec);
      }
    }
    for (auto& pipe : pipes_) {
      pipe.has_data.notify();
      pipe.has_room.notify();
      pipe.paced.notify();
    }
  }

  void wake_writers() {
    for (auto& pipe : pipes_) pipe.has_data.notify();
  }

 private:
  struct Pipe {
    explicit Pipe(asio::any_io_executor executor) : has_data(executor), has_room(executor), paced(executor) {}
    std::deque<Chunk> held;
    std::size_t held_bytes = 0;
    bool eof = false;
    bool finished = false;
    Signal has_data;
    Signal has_room;
    Signal paced;  // the pause after a slice under a rate limit
  };

  // Direction 0 reads the client and writes the server.
  tcp::socket& source(int d) { return d == 0 ? client_ : server_; }
  tcp::socket& sink(int d) { return d == 0 ? server_ : client_; }

  static asio::awaitable<void> read_side(std::shared_ptr<Connection> self, int d) {
    co_await self->read_loop(d);
  }
  static asio::awaitable<void> write_side(std::shared_ptr<Connection> self, int d) {
    co_await self->write_loop(d);
  }

  asio::awaitable<void> read_loop(int d) {
    Pipe& pipe = pipes_[d];
    while (!closed_) {
      if (pipe.held_bytes >= kMaxHeld) {
        co_await pipe.has_room.wait();
        continue;
      }
      std::vector<char> buffer(kChunk);
      asio::error_code ec;
      std::size_t n = co_await source(d).async_read_some(asio::buffer(buffer),
                                                          asio::redirect_error(asio::use_awaitable, ec));
      if (closed_) co_return;
      if (n > 0 && counters_.cut_next[d].exchange(false)) {
        abort();
        co_return;
      }
      if (n > 0) {
        buffer.resize(n);
        auto delay = std::chrono::nanoseconds(counters_.delay_ns[d].load());
        pipe.held_bytes += n;
        counters_.held[d] += n;
        pipe.held.push_back(Chunk{std::move(buffer), Clock::now() + delay});
        pipe.has_data.notify();
      }
      if (ec == asio::error::eof) {
        pipe.eof = true;
        pipe.has_data.notify();
        co_return;
      }
      if (ec) {
        abort();
        co_return;
      }
    }
  }

  asio::awaitable<void> write_loop(int d) {
    Pipe& pipe = pipes_[d];
    while (!closed_) {
      const std::uint64_t stall_at = counters_.stall_at[d].load();
      if (counters_.stalled.load() || (stall_at != 0 && counters_.bytes[d].load() >= stall_at)) {
        co_await pipe.has_data.wait();
        continue;
      }
      if (pipe.held.empty()) {
        if (pipe.eof) {
          // Pass the half-close on, and close once both directions are done.
          asio::error_code ec;
          sink(d).shutdown(tcp::socket::shutdown_send, ec);
          pipe.finished = true;
          if (pipes_[1 - d].finished) abort();
          co_return;
        }
        co_await pipe.has_data.wait();
        continue;
      }
      Chunk& front = pipe.held.front();
      if (Clock::now() < front.due) {
        co_await pipe.has_data.wait_until(front.due);
        continue;
      }
      // Under a rate limit a chunk goes in slices of a twentieth of a
      // second's worth, each followed by the time it takes at that rate.
      const std::uint64_t rate = counters_.rate[d].load();
      const std::size_t left = front.data.size() - front.sent;
      std::size_t slice = rate == 0 ? left : std::min<std::size_t>(left, std::max<std::uint64_t>(rate / 20, 1));
      if (stall_at != 0) slice = std::min<std::uint64_t>(slice, stall_at - counters_.bytes[d].load());
      asio::error_code ec;
      std::size_t n = co_await asio::async_write(sink(d), asio::buffer(front.data.data() + front.sent, slice),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      // What went out counts, even when the connection closed meanwhile.
      counters_.bytes[d] += n;
      if (closed_) co_return;
      if (ec) {
        abort();
        co_return;
      }
      if (rate != 0) {
        const auto pause = std::chrono::nanoseconds(n * 1'000'000'000ull / rate);
        co_await pipe.paced.wait_until(Clock::now() + pause);
        if (closed_) co_return;
      }
      front.sent += n;
      if (front.sent < front.data.size()) continue;
      pipe.held_bytes -= front.data.size();
      counters_.held[d] -= front.data.size();
      pipe.held.pop_front();
      pipe.has_room.notify();
    }
  }

  tcp::socket client_;
  tcp::socket server_;
  Counters& counters_;
  std::array<Pipe, 2> pipes_;
  bool closed_ = false;
};

}  // namespace

struct TcpRelay::Impl {
  // Before io: connections left in io's queues are destroyed with it and
  // still count themselves out.
  Counters counters;
  asio::io_context io{1};
  // Keeps the thread serving while nothing is pending (no listener, no
  // connection), so that refuse(false) still gets to run on it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  tcp::endpoint target;
  std::string host;
  std::uint16_t port = 0;
  std::list<std::weak_ptr<Connection>> connections;
  std::thread thread;
  bool stopped = false;

  asio::awaitable<void> accept_loop() {
    while (true) {
      asio::error_code ec;
      tcp::socket client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      ++counters.accepted;
      auto connection = std::make_shared<Connection>(std::move(client), counters);
      connections.remove_if([](const auto& weak) { return weak.expired(); });
      connections.push_back(connection);
      asio::co_spawn(io, Connection::run(connection, target), asio::detached);
    }
  }

  void for_each_connection(void (Connection::*action)()) {
    for (auto& weak : connections) {
      if (auto connection = weak.lock()) ((*connection).*action)();
    }
  }

  // Runs fn on the relay's thread and waits for it.
  template <typename Fn>
  void on_relay_thread(Fn fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

TcpRelay::TcpRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpRelay::TcpRelay(TcpRelay&&) noexcept = default;
TcpRelay& TcpRelay::operator=(TcpRelay&&) noexcept = default;
TcpRelay::~TcpRelay() { stop(); }

tl::expected<TcpRelay, std::string> TcpRelay::start(const std::string& target_host, std::uint16_t target_port,
                                                     const std::string& listen_address) {
  if (!is_loopback(target_host) || !is_loopback(listen_address)) {
    return tl::make_unexpected("the relay stays on loopback: " + listen_address + " -> " + target_host);
  }
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  auto listen_ip = asio::ip::make_address(listen_address, ec);
  auto target_ip = asio::ip::make_address(target_host, ec);
  if (ec) return tl::make_unexpected("bad address: " + ec.message());
  impl->target = tcp::endpoint(target_ip, target_port);
  tcp::endpoint local(listen_ip, 0);
  impl->acceptor.open(local.protocol(), ec);
  // Inherited by the accepted connections, which lets refuse(false) listen
  // on the port again while they are still open.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(local, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::make_unexpected("relay cannot listen on " + listen_address + ": " + ec.message());
  impl->host = listen_address;
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return TcpRelay(std::move(impl));
}

const std::string& TcpRelay::host() const { return impl_->host; }
std::uint16_t TcpRelay::port() const { return impl_->port; }

void TcpRelay::cut() {
  if (!impl_ || impl_->stopped) return;
  impl_->on_relay_thread([this] { impl_->for_each_connection(&Connection::abort); });
}

void TcpRelay::cut_at_next(Direction direction) {
  if (!impl_) return;
  impl_->counters.cut_next[direction == Direction::to_server ? 0 : 1] = true;
}

void TcpRelay::stall(bool on) {
  if (!impl_ || impl_->stopped) return;
  impl_->counters.stalled = on;
  if (!on) {
    for (auto& at : impl_->counters.stall_at) at = 0;
  }
  impl_->on_relay_thread([this] { impl_->for_each_connection(&Connection::wake_writers); });
}

void TcpRelay::stall_after(Direction direction, std::uint64_t bytes) {
  if (!impl_ || impl_->stopped) return;
  const int d = direction == Direction::to_server ? 0 : 1;
  impl_->counters.stall_at[d] = impl_->counters.bytes[d].load() + std::max<std::uint64_t>(bytes, 1);
}

void TcpRelay::refuse(bool on) {
  if (!impl_ || impl_->stopped) return;
  impl_->on_relay_thread([this, on] {
    asio::error_code ec;
    if (on) {
      impl_->acceptor.close(ec);
      return;
    }
    if (impl_->acceptor.is_open()) return;
    const tcp::endpoint local(asio::ip::make_address(impl_->host), impl_->port);
    impl_->acceptor.open(local.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(local, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  });
}

void TcpRelay::set_delay(Direction direction, std::chrono::milliseconds delay) {
  if (!impl_) return;
  impl_->counters.delay_ns[direction == Direction::to_server ? 0 : 1] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
}

void TcpRelay::set_rate(Direction direction, std::uint64_t bytes_per_second) {
  if (!impl_) return;
  impl_->counters.rate[direction == Direction::to_server ? 0 : 1] = bytes_per_second;
}

std::uint64_t TcpRelay::bytes(Direction direction) const {
  return impl_->counters.bytes[direction == Direction::to_server ? 0 : 1].load();
}
std::uint64_t TcpRelay::held(Direction direction) const {
  return impl_->counters.held[direction == Direction::to_server ? 0 : 1].load();
}
std::size_t TcpRelay::connections_accepted() const { return impl_->counters.accepted.load(); }
std::size_t TcpRelay::connections_open() const { return impl_->counters.open.load(); }

void TcpRelay::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->on_relay_thread([this] {
    asio::error_code ec;
    impl_->acceptor.close(ec);
    impl_->for_each_connection(&Connection::abort);
  });
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace qor::test
