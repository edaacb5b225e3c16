#pragma once

// The owner of one libssh session. Every library call of the session runs on
// its strand; other tasks post work there (on_strand, call) and get results
// back. The strand also drives the socket: it keeps a wait for readability
// armed at all times (and one for writability while the library has output
// queued), and on each wake lets the library read, write and dispatch what
// arrived. Tasks whose call the library answered with "again" wait for the
// next sign of progress and then repeat the call.
//
// Asio's reactor reports readiness edge-triggered, so a wait is always armed
// before the socket is drained, and the drain goes on until the socket has
// nothing left: data that arrives after the drain's last look then completes
// the armed wait.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/detail/waiter_queue.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "ssh/socket_intake.hpp"

namespace qor {

// Calls bridge_libssh_logging() once per thread, before the thread's first
// library call, and initialises the library once per process.
void ensure_libssh_thread();

// A counter of "something happened on the session" that tasks can wait on.
class SessionProgress final : public detail::WaiterOwner {
 public:
  static std::shared_ptr<SessionProgress> create();

  std::uint64_t current() const;
  // Moves the counter on and wakes every waiter.
  void signal();

  // Completes with void(std::error_code) once the counter differs from
  // `seen` (at once if it already does); operation_aborted when cancelled.
  template <typename Token = asio::use_awaitable_t<>>
  auto wait(std::uint64_t seen, Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [self = self_.lock(), seen](auto handler) {
          self->enqueue(seen, detail::make_pending<std::error_code>(std::move(handler)));
        },
        token);
  }

  void cancel_waiter(std::uint64_t id) override;

 private:
  void enqueue(std::uint64_t seen, detail::PendingOp<std::error_code>&& op);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  detail::WaiterQueue<detail::NoData, std::error_code> waiters_;
  std::weak_ptr<SessionProgress> self_;
};

// What the strand knows of one channel. `channel` is null once the channel
// was released or the session ended.
struct ChannelState {
  // A release left unrun when the runtime stops is dropped with its state,
  // which the core still lists then (a state that holds its channel is on
  // the list): the state takes itself off the list before it goes, or the
  // core (which that release may hold the last share of) would touch it
  // when it ends.
  ~ChannelState();

  std::shared_ptr<SessionCore> core;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  // The library's text for a refused or failed open, taken when it arrives.
  std::string open_failure;

  // What the server sent, in the order it arrived, once a reader asked for
  // that order (Channel::next_message). Data stays in the library's buffers
  // and is only noted here by its length, so the window reopens no sooner
  // than the bytes are read. Strand only.
  struct Arrival {
    ChannelMessage::Kind kind = ChannelMessage::Kind::data;
    std::uint32_t bytes = 0;  // data and extended data: bytes not yet read
    std::uint32_t exit_status = 0;
    std::string signal;
  };
  bool ordered = false;
  std::deque<Arrival> arrivals;
  // Bytes in the library's stdout and stderr buffers that arrivals count.
  std::uint32_t noted[2] = {0, 0};
  // For read_some: bytes in the library's stdout and stderr buffers, as the
  // data callback last gave them less what was read since, once a read has
  // asked the library (before that, data may have come before the
  // callbacks). With none buffered a read waits without calling the
  // library, whose every look at an empty buffer polls and reads the socket.
  std::uint32_t buffered[2] = {0, 0};
  bool buffered_known = false;
  // A read of standard output waiting with nothing buffered, for this text
  // or this many bytes: what arrives short of either does not wake it, so a
  // reader that wants a whole answer is not woken for each of its packets.
  // Empty for a reader woken by any data. `scanned`: how much of the
  // buffered bytes has been looked through. Strand only.
  std::string wake_marker;
  std::uint32_t wake_size = 0;
  std::uint32_t scanned = 0;
  // Moves on whenever something arrives for this channel (data, end of
  // file, close, an exit status), when it is released and when the session
  // ends: a reader waits for its own channel's traffic, not for every packet
  // of the connection, so a hundred idle readers are not all woken for one
  // busy channel.
  std::shared_ptr<SessionProgress> progress = SessionProgress::create();
  // Kept whether or not the order is asked for, so that a reader who starts
  // late still learns of what came before.
  bool eof_seen = false;
  bool close_seen = false;
  std::optional<Arrival> exit_seen;
  // The reader has been given the close: nothing more will come.
  bool close_given = false;
};

// The library's wording for a failed negotiation of any algorithm slot.
bool is_no_common_algorithm(std::string_view text);

// Sends a global request; part of the library's exported symbols though not
// of its public header. It is the only way to send a keepalive that the
// server must answer ("keepalive@openssh.com" with want-reply).
extern "C" int ssh_global_request(ssh_session session, const char* request, ssh_buffer buffer, int reply);

struct CallResult {
  int rc = SSH_ERROR;
  std::string error;  // the library's text when rc is an error
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  struct Options {
    std::string label;
    std::chrono::seconds keepalive{15};
    std::shared_ptr<Clock> clock;
    // The host-key algorithms in the order to offer them; empty: the
    // offered list as it stands.
    std::vector<std::string> host_keys;
  };

  // Takes ownership of `fd`, a connected, non-blocking stream socket.
  static tl::expected<std::shared_ptr<SessionCore>, std::string> create(asio::any_io_executor executor, int fd,
                                                                        Options options);
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  const std::string& label() const noexcept { return options_.label; }
  bool is_closed() const noexcept { return closed_.load(); }
  std::string close_reason() const;
  asio::strand<asio::any_io_executor>& strand() noexcept { return strand_; }
  Clock& clock() const noexcept { return *options_.clock; }

  // Runs `fn` on the strand and resumes the caller on its own executor with
  // the result. A task that itself runs on the strand (a relay, the
  // keepalive loop) makes the call in place, without a hand-over.
  template <typename Fn, typename R = std::invoke_result_t<Fn&>>
  asio::awaitable<R> on_strand(Fn fn) {
    if (strand_.running_in_this_thread()) {
      ensure_libssh_thread();
      co_return fn();
    }
    co_return co_await hand_over(std::move(fn));
  }

  // Repeats a non-blocking library call until it returns something other
  // than `again`, waiting for progress on the session in between (or for
  // `progress`, when given: a counter that the events the call waits for
  // move on, and that the session's end moves on too). Fails with SSH_ERROR
  // and the reason once the session has ended.
  template <typename Fn>
  asio::awaitable<CallResult> call(Fn fn, int again = SSH_AGAIN, std::shared_ptr<SessionProgress> progress = nullptr) {
    if (!progress) progress = progress_;
    struct Step {
      int rc;
      std::uint64_t seen;
      std::string error;
    };
    for (;;) {
      Step step = co_await on_strand([this, &fn, &progress, again]() -> Step {
        if (dead_) return {SSH_ERROR, 0, close_reason_};
        const std::uint64_t seen = progress->current();
        const int rc = fn(session_);
        std::string error;
        if (rc == SSH_ERROR) error = ssh_get_error(session_);
        pump();
        if (rc == again && dead_) return {SSH_ERROR, 0, close_reason_};
        return {rc, seen, std::move(error)};
      });
      if (step.rc != again) co_return CallResult{step.rc, std::move(step.error)};
      co_await progress->wait(step.seen, asio::use_awaitable);
    }
  }

  // The SSH transport set-up over the socket (identification and key
  // exchange); the library's error text on failure.
  asio::awaitable<tl::expected<void, std::string>> handshake();
  // The server's host key, once the handshake is done.
  asio::awaitable<tl::expected<HostKey, std::string>> server_host_key();
  // Marks the login done: keepalives start counting from here.
  void start_keepalive();

  asio::awaitable<tl::expected<Channel, ChannelOpenError>> open_channel(
      std::function<int(ssh_channel)> open);
  // Registers a channel the library made (a forwarded one) and wraps it.
  Channel adopt_channel(ssh_channel channel);
  // Strand only: closes and frees the channel of `state`.
  void release_channel(ChannelState& state);
  // Takes a state that was never released off the list and the library's
  // callbacks, leaving its channel to be freed with the session: only once
  // the runtime has stopped, when nothing else runs.
  void forget_channel(ChannelState& state);

  void set_forwarded_handler(std::function<void(ForwardedChannel)> handler);
  Semaphore& global_requests() noexcept { return global_requests_; }
  // Strand only.
  void note_forwards_requested() { forwards_requested_ = true; }

  asio::awaitable<void> disconnect(std::string description);

  // Strand only.
  ssh_session session() const noexcept { return session_; }
  // Lets the library read, write and dispatch what arrived. `woken`: the
  // socket's wait fired (or a pump was deferred), so the socket is read even
  // though a wait is armed.
  void pump(bool woken = false);

 private:
  SessionCore(asio::any_io_executor executor, int fd, Options options);

  // Runs `fn` on the strand and posts the result back to the caller.
  template <typename Fn, typename R = std::invoke_result_t<Fn&>>
  asio::awaitable<R> hand_over(Fn fn) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [self = shared_from_this()](auto handler, Fn fn) {
          auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          auto& strand = self->strand_;
          asio::dispatch(strand, [self = std::move(self), handler = std::move(handler), fn = std::move(fn),
                                  work = std::move(work)]() mutable {
            ensure_libssh_thread();
            R result = fn();
            // The caller goes on where the strand ran, after it.
            asio::defer(work, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }

  void arm_read();
  void arm_write();
  bool fd_ready(short events) const;
  bool write_pending() const;
  void note_handshake_error();
  void note_progress(bool force);
  void check_ended();
  void mark_dead(std::string reason);
  void detach_channels();
  void teardown();
  void accept_forwarded();
  static asio::awaitable<void> keepalive_loop(std::weak_ptr<SessionCore> weak,
                                              std::shared_ptr<asio::cancellation_signal> stop);

  Options options_;
  asio::any_io_executor held_work_;
  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor socket_;
  int fd_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_counter_struct socket_counter_{};
  ssh_counter_struct packet_counter_{};
  std::shared_ptr<SessionProgress> progress_;
  Semaphore global_requests_{1};

  // Strand only.
  bool read_armed_ = false;
  bool write_armed_ = false;
  bool dead_ = false;
  // A failed algorithm negotiation seen during the handshake. The library's
  // error text is overwritten by whatever comes next (a server that refuses
  // our algorithms also hangs up, and the hang-up's text would win), so the
  // cause is kept here. Strand only.
  bool handshake_over_ = false;
  std::string handshake_error_;
  // Once the transport is up, the strand reads the socket in large blocks
  // for the library, when the library's socket allows it. Strand only.
  bool intake_tried_ = false;
  SocketIntake intake_;
  bool disconnected_ = false;
  bool forwards_requested_ = false;
  bool logged_in_ = false;
  bool keepalive_started_ = false;
  std::uint64_t seen_packets_ = 0;
  Clock::time_point last_received_{};
  Clock::time_point last_keepalive_{};
  unsigned missed_keepalives_ = 0;
  std::unordered_set<ChannelState*> channels_;
  std::function<void(ForwardedChannel)> on_forwarded_;
  std::shared_ptr<asio::cancellation_signal> keepalive_stop_;

  std::atomic<bool> closed_{false};
  mutable std::mutex reason_mutex_;
  std::string close_reason_;  // written on the strand; read elsewhere under reason_mutex_
};

// The identification line the server sent in the handshake
// ("SSH-2.0-OpenSSH_9.2p1 Debian-2"), as the library kept it.
asio::awaitable<std::optional<std::string>> server_identification(const std::shared_ptr<SessionCore>& core);

}  // namespace qor
