#include "ssh/session_core.hpp"

#include <poll.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "qor/log/log.hpp"
#include "qor/runtime/owner_loop.hpp"
#include "qor/ssh/client_config.hpp"

namespace qor {
namespace {

constexpr Logger kSessionCoreLog{"qor::ssh"};

// Each wake reads at most this many times before it yields the strand, so a
// busy connection does not starve the other work on its strand.
constexpr int kMaxRoundsPerWake = 64;
// The same for the owner's own large reads: a channel window's worth.
constexpr std::size_t kIntakeBlock = 256 * 1024;
constexpr int kMaxIntakeRounds = 8;

std::string join_for_option(std::span<const std::string> names) { return join_names(names); }

}  // namespace
}  // namespace qor

namespace qor {

void ensure_libssh_thread() {
  static std::once_flag init;
  std::call_once(init, [] { ssh_init(); });
  thread_local bool bridged = false;
  if (!bridged) {
    bridge_libssh_logging();
    bridged = true;
  }
}

// ---------------------------------------------------------------- progress

std::shared_ptr<SessionProgress> SessionProgress::create() {
  auto progress = std::make_shared<SessionProgress>();
  progress->self_ = progress;
  return progress;
}

std::uint64_t SessionProgress::current() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void SessionProgress::signal() {
  detail::Deliveries<std::error_code> out;
  std::lock_guard lock(mutex_);
  ++generation_;
  waiters_.drain([&](auto&& waiter) { out.add(std::move(waiter.completion), std::error_code()); });
}

void SessionProgress::cancel_waiter(std::uint64_t id) {
  detail::Deliveries<std::error_code> out;
  std::lock_guard lock(mutex_);
  if (auto waiter = waiters_.take(id)) out.add(std::move(waiter->completion), asio::error::operation_aborted);
}

void SessionProgress::enqueue(std::uint64_t seen, detail::PendingOp<std::error_code>&& op) {
  detail::Deliveries<std::error_code> out;
  std::lock_guard lock(mutex_);
  if (generation_ != seen) {
    out.add(std::move(op.completion), std::error_code());
    return;
  }
  waiters_.push(std::move(op), detail::NoData{}, self_);
}

// ---------------------------------------------------------------- session

namespace {

void on_open_response(ssh_session session, ssh_channel, bool is_success, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  if (!is_success) state->open_failure = ssh_get_error(session);
}

void note_arrival(ChannelState& state, ChannelState::Arrival arrival) {
  if (state.ordered) state.arrivals.push_back(std::move(arrival));
  state.progress->signal();
}

// Whether the buffered output a waiting read has been given since it began
// to wait (all of it: the read waits only once it has taken everything)
// holds its marker; looks only at what it has not looked through yet, less
// a marker's length for one cut across two packets.
bool arrived_in(ChannelState& state, const void* data, std::uint32_t len) {
  const std::string_view buffered(static_cast<const char*>(data), len);
  const std::size_t overlap = state.wake_marker.size() - 1;
  const std::size_t from = state.scanned > overlap ? state.scanned - overlap : 0;
  state.scanned = len;
  return buffered.find(state.wake_marker, from) != std::string_view::npos;
}

// The library hands over everything buffered for the stream, old and new;
// consuming none of it leaves the bytes (and the window) to the reader.
int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  const int stream = is_stderr != 0 ? 1 : 0;
  state->buffered[stream] = len;
  if (!state->ordered && stream == 0 && !state->wake_marker.empty() && len < state->wake_size &&
      !arrived_in(*state, data, len))
    return 0;
  state->progress->signal();
  if (!state->ordered) return 0;
  if (len <= state->noted[stream]) return 0;
  const std::uint32_t fresh = len - state->noted[stream];
  state->noted[stream] = len;
  const auto kind = stream == 1 ? ChannelMessage::Kind::extended_data : ChannelMessage::Kind::data;
  if (!state->arrivals.empty() && state->arrivals.back().kind == kind)
    state->arrivals.back().bytes += fresh;
  else
    state->arrivals.push_back({kind, fresh, 0, {}});
  return 0;
}

void on_eof(ssh_session, ssh_channel, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  state->eof_seen = true;
  note_arrival(*state, {ChannelMessage::Kind::eof, 0, 0, {}});
}

void on_close(ssh_session, ssh_channel, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  state->close_seen = true;
  note_arrival(*state, {ChannelMessage::Kind::close, 0, 0, {}});
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  ChannelState::Arrival arrival{ChannelMessage::Kind::exit_status, 0, static_cast<std::uint32_t>(status), {}};
  state->exit_seen = arrival;
  note_arrival(*state, std::move(arrival));
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata) {
  auto* state = static_cast<ChannelState*>(userdata);
  ChannelState::Arrival arrival{ChannelMessage::Kind::exit_signal, 0, 0, signal != nullptr ? signal : ""};
  state->exit_seen = arrival;
  note_arrival(*state, std::move(arrival));
}

void install_callbacks(ChannelState& state) {
  state.callbacks = ssh_channel_callbacks_struct{};
  ssh_callbacks_init(&state.callbacks);
  state.callbacks.userdata = &state;
  state.callbacks.channel_open_response_function = on_open_response;
  state.callbacks.channel_data_function = on_data;
  state.callbacks.channel_eof_function = on_eof;
  state.callbacks.channel_close_function = on_close;
  state.callbacks.channel_exit_status_function = on_exit_status;
  state.callbacks.channel_exit_signal_function = on_exit_signal;
  ssh_add_channel_callbacks(state.channel, &state.callbacks);
}

bool set_list(ssh_session session, ssh_options_e option, std::span<const std::string> names) {
  if (names.empty()) return true;
  const std::string list = join_for_option(names);
  return ssh_options_set(session, option, list.c_str()) == 0;
}

// What the server said when it refused a channel, without the library's
// channel number and reason code; the reason in words when it said nothing.
std::string refusal_text(const std::string& from_error, std::uint32_t reason) {
  const auto close = from_error.find(')');
  std::string said = close == std::string::npos ? std::string() : from_error.substr(close + 1);
  const auto first = said.find_first_not_of(" \t");
  said = first == std::string::npos ? std::string() : said.substr(first, said.find_last_not_of(" \t") - first + 1);
  if (!said.empty()) return said;
  switch (reason) {  // RFC 4254, section 5.1
    case 1: return "the server does not allow it (administratively prohibited)";
    case 2: return "the connection failed";
    case 3: return "the server does not know this kind of channel";
    case 4: return "the server is short of resources";
    default: return "the server refused the channel (reason " + std::to_string(reason) + ")";
  }
}

}  // namespace

SessionCore::SessionCore(asio::any_io_executor executor, int fd, Options options)
    : options_(std::move(options)),
      // Driven on an owner loop of the runtime when there is one, while the
      // runtime's own context keeps counting the connection as its work:
      // whoever joins the runtime still waits for the connection to end.
      held_work_(asio::prefer(executor, asio::execution::outstanding_work.tracked)),
      // Work queued to the strand from the loop's own thread (a reader
      // woken by the socket's pump, the strand's next handler) counts as
      // that thread's continuation and runs there once the current handler
      // ends.
      strand_(asio::make_strand(asio::prefer(owner_loop_for(executor), asio::execution::relationship.continuation))),
      socket_(strand_, fd),
      fd_(fd),
      progress_(SessionProgress::create()) {}

tl::expected<std::shared_ptr<SessionCore>, std::string> SessionCore::create(asio::any_io_executor executor, int fd,
                                                                            Options options) {
  ensure_libssh_thread();
  std::shared_ptr<SessionCore> core(new SessionCore(std::move(executor), fd, std::move(options)));
  ssh_session session = ssh_new();
  if (session == nullptr) return tl::make_unexpected(std::string("could not create an SSH session"));
  core->session_ = session;

  const auto& offered = offered_algorithms();
  // Only the client's own settings count: no ssh_config, no known_hosts
  // files (which would reorder the host-key list), no agent forwarding.
  bool no = false;
  const std::uint64_t rekey_bytes = SshClientConfig::rekey_bytes;
  const std::uint32_t rekey_seconds = static_cast<std::uint32_t>(SshClientConfig::rekey_time.count());
  std::vector<std::string> kex_algorithms;
  for (const auto& name : offered.kex)
    if (name != "ext-info-c" && name != "kex-strict-c-v00@openssh.com") kex_algorithms.push_back(name);
  const bool ok = ssh_options_set(session, SSH_OPTIONS_FD, &fd) == 0 &&
                  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
                  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == 0 &&
                  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0 &&
                  set_list(session, SSH_OPTIONS_KEY_EXCHANGE, kex_algorithms) &&
                  set_list(session, SSH_OPTIONS_HOSTKEYS,
                           core->options_.host_keys.empty() ? offered.host_keys : core->options_.host_keys) &&
                  set_list(session, SSH_OPTIONS_CIPHERS_C_S, offered.ciphers) &&
                  set_list(session, SSH_OPTIONS_CIPHERS_S_C, offered.ciphers) &&
                  set_list(session, SSH_OPTIONS_HMAC_C_S, offered.macs) &&
                  set_list(session, SSH_OPTIONS_HMAC_S_C, offered.macs) &&
                  set_list(session, SSH_OPTIONS_COMPRESSION_C_S, offered.compression) &&
                  set_list(session, SSH_OPTIONS_COMPRESSION_S_C, offered.compression) &&
                  ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == 0 &&
                  ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == 0;
  if (!ok) return tl::make_unexpected(std::string(ssh_get_error(session)));
  ssh_set_blocking(session, 0);
  ssh_set_counters(session, &core->socket_counter_, &core->packet_counter_);
  core->last_received_ = core->options_.clock->now();
  core->last_keepalive_ = core->last_received_;
  return core;
}

SessionCore::~SessionCore() {
  ensure_libssh_thread();
  teardown();
  if (session_ != nullptr) ssh_free(session_);
  // The socket (and with it the file descriptor) closes with `socket_`.
}

std::string SessionCore::close_reason() const {
  std::lock_guard lock(reason_mutex_);
  return close_reason_;
}

void SessionCore::teardown() {
  detach_channels();
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  if (!disconnected_ && session_ != nullptr) {
    disconnected_ = true;
    // The library sends its disconnect at once only when it believes the
    // socket writable, which its own poll would have told it; the owner
    // writes for it, so it is told here, once what was queued has gone.
    if (!dead_ && intake_.usable() && intake_.give(socket_counter_.out_bytes) == SocketIntake::Result::drained &&
        fd_ready(POLLOUT)) {
      intake_.mark_writable();
    }
    // The descriptor was handed over with SSH_OPTIONS_FD, so the library
    // sends its disconnect but leaves the descriptor to us.
    ssh_disconnect(session_);
  }
  if (keepalive_stop_) {
    asio::post(strand_, [stop = keepalive_stop_] { stop->emit(asio::cancellation_type::terminal); });
    keepalive_stop_.reset();
  }
}

void SessionCore::detach_channels() {
  for (ChannelState* state : channels_) {
    if (state->channel != nullptr) {
      ssh_remove_channel_callbacks(state->channel, &state->callbacks);
      state->channel = nullptr;  // the library frees it with the session
    }
    state->progress->signal();
  }
  channels_.clear();
}

// ---------------------------------------------------------------- pump

bool SessionCore::fd_ready(short events) const {
  pollfd p{fd_, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool SessionCore::write_pending() const {
  return session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

void SessionCore::arm_read() {
  if (read_armed_ || dead_) return;
  read_armed_ = true;
  socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                     asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
                       auto self = weak.lock();
                       if (!self) return;
                       self->read_armed_ = false;
                       if (!ec) self->pump(true);
                     }));
}

void SessionCore::arm_write() {
  if (write_armed_ || dead_) return;
  write_armed_ = true;
  socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                     asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
                       auto self = weak.lock();
                       if (!self) return;
                       self->write_armed_ = false;
                       if (!ec) self->pump();
                     }));
}

void SessionCore::pump(bool woken) {
  if (dead_ || session_ == nullptr) return;
  // A read wait that an earlier pump armed once it had drained the socket,
  // and that has not fired, means nothing has come since (or the wait is
  // about to fire and pump again): reading now would only meet an empty
  // socket.
  const bool socket_unchanged = read_armed_ && !woken;
  bool readable = false;
  bool socket_full = false;
  if (event_ != nullptr) {
    bool library_polls = true;
    if (handshake_over_ && !intake_tried_) {
      intake_tried_ = true;
      intake_ = SocketIntake::attach(session_, fd_);
      if (!intake_.usable()) kSessionCoreLog.debug("the library reads its socket itself", {{"host", options_.label}});
    }
    if (intake_.usable()) {
      library_polls = false;
      for (int round = 0; !socket_unchanged; ++round) {
        if (round == kMaxIntakeRounds) {
          asio::post(strand_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->pump(true);
          });
          break;
        }
        const std::uint64_t before = socket_counter_.in_bytes;
        const auto taken = intake_.take(kIntakeBlock, socket_counter_.in_bytes);
        if (taken == SocketIntake::Result::drained) break;
        // The end of the stream or an error: the library's own read meets
        // it and records it as it always does.
        if (taken == SocketIntake::Result::ended) {
          library_polls = true;
          break;
        }
        // Less than a block: the socket had no more just now, and what comes
        // later fires the read wait armed below. Looking again would cost an
        // empty read on every wake.
        if (socket_counter_.in_bytes - before < kIntakeBlock) break;
      }
      // Queued output goes straight out; what the socket cannot take now
      // waits for the write wait below.
      if (!library_polls && write_pending()) {
        const auto given = intake_.give(socket_counter_.out_bytes);
        if (given == SocketIntake::Result::ended) library_polls = true;
        socket_full = given == SocketIntake::Result::took;
      }
    }
    // The library polls the socket itself (without waiting) and reports
    // "again" once nothing it wants is ready, i.e. the socket is drained.
    for (int round = 0; library_polls; ++round) {
      if (round == kMaxRoundsPerWake) {
        asio::post(strand_, [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->pump(true);
        });
        break;
      }
      const int rc = ssh_event_dopoll(event_, 0);
      note_handshake_error();
      if (rc == SSH_ERROR || rc == SSH_AGAIN) break;
    }
  } else {
    // Before the handshake's first step the library has no poll context of
    // its own; the waiting call reads for itself.
    readable = fd_ready(POLLIN);
  }
  // Armed once the socket is drained, not before: arming re-registers the
  // socket with the reactor, which reports it at once while unread bytes
  // are there, so arming first woke another runtime thread for every
  // packet only to meet an empty socket. Bytes that come after the drain
  // are reported by this arming as well.
  arm_read();
  check_ended();
  if (!dead_ && write_pending()) {
    arm_write();
    if (!socket_full && fd_ready(POLLOUT)) {
      asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump(true);
      });
    }
  }
  if (!dead_ && forwards_requested_) accept_forwarded();
  note_progress(readable);
}

bool is_no_common_algorithm(std::string_view text) {
  return text.find("no match for method") != std::string_view::npos ||
         text.find("no common algorithm") != std::string_view::npos;
}

void SessionCore::note_handshake_error() {
  if (handshake_over_ || !handshake_error_.empty()) return;
  const char* text = ssh_get_error(session_);
  if (text != nullptr && is_no_common_algorithm(text)) handshake_error_ = text;
}

void SessionCore::note_progress(bool force) {
  if (packet_counter_.in_packets != seen_packets_) {
    seen_packets_ = packet_counter_.in_packets;
    last_received_ = options_.clock->now();
    missed_keepalives_ = 0;
    force = true;
  }
  if (force) progress_->signal();
}

void SessionCore::check_ended() {
  if (dead_) return;
  const int status = ssh_get_status(session_);
  if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) mark_dead(ssh_get_error(session_));
}

void SessionCore::mark_dead(std::string reason) {
  if (dead_) return;
  dead_ = true;
  if (reason.empty()) reason = "the session has ended";
  {
    std::lock_guard lock(reason_mutex_);
    close_reason_ = std::move(reason);
  }
  closed_.store(true);
  std::error_code ignored;
  socket_.cancel(ignored);
  progress_->signal();
  for (ChannelState* state : channels_) state->progress->signal();
}

// ---------------------------------------------------------------- steps

asio::awaitable<tl::expected<void, std::string>> SessionCore::handshake() {
  auto result = co_await call([this](ssh_session session) {
    const int rc = ssh_connect(session);
    note_handshake_error();
    if (rc != SSH_AGAIN) handshake_over_ = true;
    if (event_ == nullptr && rc != SSH_ERROR) {
      // The first step gave the library its poll handle; from here on the
      // strand drives it through an event of the connection's own.
      event_ = ssh_event_new();
      if (event_ != nullptr) ssh_event_add_session(event_, session);
    }
    return rc;
  });
  if (result.rc != SSH_OK) {
    auto first = co_await on_strand([this] { return handshake_error_; });
    co_return tl::make_unexpected(first.empty() ? std::move(result.error) : std::move(first));
  }
  co_return tl::expected<void, std::string>();
}

asio::awaitable<tl::expected<HostKey, std::string>> SessionCore::server_host_key() {
  co_return co_await on_strand([this]() -> tl::expected<HostKey, std::string> {
    ssh_key key = nullptr;
    if (dead_) return tl::make_unexpected(close_reason_);
    if (ssh_get_server_publickey(session_, &key) != SSH_OK || key == nullptr)
      return tl::make_unexpected(std::string(ssh_get_error(session_)));
    HostKey out;
    // Certificates are never asked for; a plain key's own type name is the
    // one known hosts store (RSA keys are "ssh-rsa" whatever the hash).
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    out.type = type != nullptr ? type : "";
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
      char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
      if (text != nullptr) {
        out.fingerprint = text;
        ssh_string_free_char(text);
      }
      ssh_clean_pubkey_hash(&hash);
    }
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64 != nullptr) {
      out.public_key = out.type + " " + b64;
      ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    return out;
  });
}

void SessionCore::start_keepalive() {
  auto self = shared_from_this();
  asio::dispatch(strand_, [self] {
    if (self->keepalive_started_ || self->dead_) return;
    self->keepalive_started_ = true;
    self->logged_in_ = true;
    self->keepalive_stop_ = std::make_shared<asio::cancellation_signal>();
    // The loop owns its signal too: the slot must outlive the wait it is
    // bound to, which may end after the connection is gone.
    auto stop = self->keepalive_stop_;
    asio::co_spawn(self->strand_, keepalive_loop(self, stop),
                   asio::bind_cancellation_slot(stop->slot(), asio::detached));
  });
}

// Runs on the strand. The timer restarts whenever a packet arrives and after
// each keepalive sent; a fourth expiry in a row with nothing from the server
// ends the connection.
asio::awaitable<void> SessionCore::keepalive_loop(std::weak_ptr<SessionCore> weak,
                                                  std::shared_ptr<asio::cancellation_signal> stop) {
  (void)stop;
  const auto interval = [&] {
    auto self = weak.lock();
    return self ? std::chrono::duration_cast<Clock::duration>(self->options_.keepalive) : Clock::duration{};
  }();
  for (;;) {
    Clock::time_point deadline;
    std::shared_ptr<Clock> clock;
    {
      auto self = weak.lock();
      if (!self || self->dead_) co_return;
      deadline = std::max(self->last_received_, self->last_keepalive_) + interval;
      clock = self->options_.clock;
    }
    try {
      co_await clock->sleep_until(deadline);
    } catch (const std::system_error&) {
      co_return;  // stopped with the connection
    }
    auto self = weak.lock();
    if (!self || self->dead_) co_return;
    const auto now = clock->now();
    if (std::max(self->last_received_, self->last_keepalive_) + interval > now) continue;
    self->last_keepalive_ = now;
    if (!self->logged_in_) continue;
    if (++self->missed_keepalives_ > SshClientConfig::unanswered_keepalives) {
      kSessionCoreLog.debug("keepalive timeout", {{"host", self->options_.label}});
      self->teardown();
      self->mark_dead("keepalive timeout");
      co_return;
    }
    // Global requests share one reply slot in the library; a keepalive that
    // finds another request waiting is simply not sent (the miss counts).
    auto permit = self->global_requests_.try_acquire();
    if (!permit) continue;
    asio::co_spawn(self->strand_,
                   [core = self, permit = std::move(*permit)]() mutable -> asio::awaitable<void> {
                     co_await core->call([](ssh_session session) {
                       return ssh_global_request(session, "keepalive@openssh.com", nullptr, 1);
                     });
                   },
                   asio::detached);
  }
}

asio::awaitable<tl::expected<Channel, ChannelOpenError>> SessionCore::open_channel(std::function<int(ssh_channel)> open) {
  auto state = co_await on_strand([this]() -> std::shared_ptr<ChannelState> {
    if (dead_) return nullptr;
    auto state = std::make_shared<ChannelState>();
    state->core = shared_from_this();
    state->channel = ssh_channel_new(session_);
    if (state->channel == nullptr) return nullptr;
    install_callbacks(*state);
    channels_.insert(state.get());
    return state;
  });
  if (!state) {
    const std::string reason = close_reason();
    co_return tl::make_unexpected(ChannelOpenError{0, reason.empty() ? "could not create a channel" : reason});
  }
  // Owned by a Channel from here on, so an open that is cancelled (its wait
  // throws) still gives the channel back on the strand; otherwise the set
  // of channels would keep a pointer to a freed state.
  Channel owned(state);
  auto result = co_await call([&](ssh_session) {
    if (state->channel == nullptr) return SSH_ERROR;
    return open(state->channel);
  });
  if (result.rc == SSH_OK) co_return std::move(owned);

  auto take_failure = [this, state]() -> ChannelOpenError {
    ChannelOpenError error;
    error.text = state->open_failure;
    release_channel(*state);
    return error;
  };
  auto failure = co_await on_strand(std::move(take_failure));
  if (failure.text.empty()) failure.text = result.error.empty() ? close_reason() : result.error;
  // The library words a refusal "Channel opening failure: channel N error (R) text".
  if (auto at = failure.text.find("error ("); at != std::string::npos) {
    unsigned reason = 0;
    if (std::sscanf(failure.text.c_str() + at, "error (%u)", &reason) == 1) failure.reason = reason;
    failure.text = refusal_text(failure.text.substr(at), failure.reason);
  }
  co_return tl::make_unexpected(std::move(failure));
}

Channel SessionCore::adopt_channel(ssh_channel channel) {
  auto state = std::make_shared<ChannelState>();
  state->core = shared_from_this();
  state->channel = channel;
  install_callbacks(*state);
  channels_.insert(state.get());
  return Channel(std::move(state));
}

ChannelState::~ChannelState() {
  if (channel != nullptr && core) core->forget_channel(*this);
}

void SessionCore::forget_channel(ChannelState& state) {
  ensure_libssh_thread();
  channels_.erase(&state);
  ssh_remove_channel_callbacks(state.channel, &state.callbacks);
  state.channel = nullptr;
}

void SessionCore::release_channel(ChannelState& state) {
  channels_.erase(&state);
  if (state.channel == nullptr) return;
  ssh_channel channel = state.channel;
  state.channel = nullptr;
  ssh_remove_channel_callbacks(channel, &state.callbacks);
  // Freeing an open channel sends its close; the library keeps it until
  // the server's close arrives. A refused one is simply dropped.
  ssh_channel_free(channel);
  if (!dead_) pump();
  // Tasks still waiting on this channel (a reader, a waiter for the close)
  // look again and find it gone, rather than waiting for the next packet.
  state.progress->signal();
  progress_->signal();
}

void SessionCore::set_forwarded_handler(std::function<void(ForwardedChannel)> handler) {
  asio::dispatch(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->on_forwarded_ = std::move(handler);
  });
}

void SessionCore::accept_forwarded() {
  for (;;) {
    int destination_port = 0;
    int originator_port = 0;
    char* originator = nullptr;
    ssh_channel channel = ssh_channel_open_forward_port(session_, 0, &destination_port, &originator, &originator_port);
    if (channel == nullptr) return;
    ForwardedChannel forwarded;
    forwarded.channel = adopt_channel(channel);
    forwarded.connected_port = static_cast<std::uint32_t>(destination_port);
    forwarded.originator_address = originator != nullptr ? originator : "";
    forwarded.originator_port = static_cast<std::uint32_t>(originator_port);
    if (originator != nullptr) ssh_string_free_char(originator);
    // The library confirms every forwarded channel it hands over; one that
    // nobody takes is closed again at once.
    if (on_forwarded_) on_forwarded_(std::move(forwarded));
  }
}

asio::awaitable<void> SessionCore::disconnect(std::string description) {
  auto end = [this, description = std::move(description)]() {
    if (dead_ || session_ == nullptr) return 0;
    ssh_session_set_disconnect_message(session_, description.c_str());
    // Let queued output go first, so the disconnect follows it.
    for (int round = 0; event_ != nullptr && round < kMaxRoundsPerWake && write_pending() && fd_ready(POLLOUT);
         ++round) {
      const int rc = ssh_event_dopoll(event_, 0);
      if (rc == SSH_ERROR || rc == SSH_AGAIN) break;
    }
    teardown();
    mark_dead("disconnected");
    return 0;
  };
  co_await on_strand(std::move(end));
}

}  // namespace qor
