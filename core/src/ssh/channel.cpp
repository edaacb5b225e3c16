#include "qor/ssh/channel.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>

#include "ssh/session_core.hpp"

namespace qor {
namespace {

// Bytes handed to the library per write call; the window bounds it further.
constexpr std::uint32_t kMaxWriteChunk = 256 * 1024;

CoreError channel_error(std::string text) { return CoreError::connection(std::move(text)); }

asio::awaitable<tl::expected<std::size_t, CoreError>> read_stream(std::shared_ptr<ChannelState> state,
                                                                  std::span<std::byte> buffer, Channel::Stream stream,
                                                                  std::string_view marker);

}  // namespace

Channel::Channel(Channel&&) noexcept = default;
Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    Channel old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Channel::~Channel() {
  if (!state_) return;
  auto state = std::move(state_);
  auto core = state->core;
  asio::dispatch(core->strand(), [state = std::move(state)] {
    ensure_libssh_thread();
    state->core->release_channel(*state);
  });
}

asio::any_io_executor Channel::owner_executor() const {
  if (!state_) return {};
  return state_->core->strand();
}

asio::awaitable<tl::expected<std::size_t, CoreError>> Channel::read_some(std::span<std::byte> buffer, Stream stream) {
  return read_stream(state_, buffer, stream, {});
}

asio::awaitable<tl::expected<std::size_t, CoreError>> Channel::read_some_until(std::span<std::byte> buffer,
                                                                              std::string_view marker) {
  return read_stream(state_, buffer, Stream::out, marker);
}

namespace {

asio::awaitable<tl::expected<std::size_t, CoreError>> read_stream(std::shared_ptr<ChannelState> state,
                                                                  std::span<std::byte> buffer, Channel::Stream stream,
                                                                  std::string_view marker) {
  if (!state) co_return tl::make_unexpected(channel_error("the channel is closed"));
  if (buffer.empty()) co_return std::size_t{0};
  const int is_stderr = stream == Channel::Stream::err ? 1 : 0;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1u << 30));
  bool ended = false;
  // What wakes this read once it waits: the data callback leaves it asleep
  // until the marker or a full buffer has come. Set on every read, so that
  // a read given up halfway leaves no marker for the next one.
  const auto wait_for_more = [&] {
    if (is_stderr != 0) return;
    state->wake_marker.assign(marker);
    state->wake_size = size;
    state->scanned = 0;
  };
  // Waits between tries for this channel's own arrivals only.
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) {
      ended = true;
      return 0;
    }
    // Nothing buffered and no end noted: nothing to take until the data
    // callback says otherwise, so the library is not asked (it would poll
    // and read the socket, which the owner's pump reads as data comes).
    std::uint32_t& buffered = state->buffered[is_stderr];
    if (state->buffered_known && buffered == 0 && !state->eof_seen && !state->close_seen) {
      wait_for_more();
      return SSH_AGAIN;
    }
    // Bytes the library already holds are taken without asking it to look
    // at the socket first.
    const int available = ssh_channel_poll_timeout(state->channel, 0, is_stderr);
    if (available == SSH_EOF) {
      ended = true;
      return 0;
    }
    if (available == SSH_ERROR) return SSH_ERROR;
    if (available == 0) {
      if (ssh_channel_is_closed(state->channel)) {
        ended = true;
        return 0;
      }
      wait_for_more();
      return SSH_AGAIN;
    }
    const auto wanted = std::min(size, static_cast<std::uint32_t>(available));
    const int read = ssh_channel_read_timeout(state->channel, buffer.data(), wanted, is_stderr, 0);
    if (read >= 0) {
      // What the library held less what was taken; the callback keeps it
      // from here.
      buffered = static_cast<std::uint32_t>(available) - std::min(static_cast<std::uint32_t>(available),
                                                                   static_cast<std::uint32_t>(read));
      state->buffered_known = true;
    }
    if (is_stderr == 0) state->wake_marker.clear();
    return read;
  }, SSH_AGAIN, state->progress);
  if (result.rc < 0) co_return tl::make_unexpected(channel_error(std::move(result.error)));
  if (ended) co_return std::size_t{0};
  co_return static_cast<std::size_t>(result.rc);
}

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> Channel::write_all(std::span<const std::byte> data) {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  auto state = state_;
  while (!data.empty()) {
    std::string failure;
    auto result = co_await state->core->call([&](ssh_session) -> int {
      if (state->channel == nullptr) {
        failure = "the channel is closed";
        return SSH_ERROR;
      }
      if (state->close_seen || ssh_channel_is_closed(state->channel)) {
        failure = "the channel was closed by the server";
        return SSH_ERROR;
      }
      const std::uint32_t window = ssh_channel_window_size(state->channel);
      if (window == 0) return SSH_AGAIN;
      const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>({data.size(), window, kMaxWriteChunk}));
      const int written = ssh_channel_write(state->channel, data.data(), chunk);
      // Nothing is written while a key re-exchange is under way.
      return written == 0 ? SSH_AGAIN : written;
    });
    if (result.rc < 0)
      co_return tl::make_unexpected(channel_error(failure.empty() ? std::move(result.error) : std::move(failure)));
    data = data.subspan(static_cast<std::size_t>(result.rc));
  }
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<tl::expected<void, CoreError>> Channel::send_eof() {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  auto state = state_;
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) return SSH_ERROR;
    return ssh_channel_send_eof(state->channel);
  });
  if (result.rc != SSH_OK) co_return tl::make_unexpected(channel_error(std::move(result.error)));
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<void> Channel::close() {
  if (!state_) co_return;
  auto state = std::move(state_);
  // Lambdas with captures are named before they go into a co_await
  // expression: g++ 12 destroys such temporaries twice.
  auto release = [state] {
    state->core->release_channel(*state);
    return 0;
  };
  co_await state->core->on_strand(std::move(release));
}

namespace {

asio::awaitable<tl::expected<void, CoreError>> request(const std::shared_ptr<ChannelState>& state,
                                                       std::function<int(ssh_channel)> fn) {
  if (!state) co_return tl::make_unexpected(channel_error("the channel is closed"));
  bool released = false;
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) {
      released = true;
      return SSH_ERROR;
    }
    return fn(state->channel);
  });
  if (result.rc != SSH_OK)
    co_return tl::make_unexpected(channel_error(released ? std::string("the channel is closed") : std::move(result.error)));
  co_return tl::expected<void, CoreError>();
}

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> Channel::request_exec(std::string_view command) {
  std::function<int(ssh_channel)> fn = [text = std::string(command)](ssh_channel c) {
    return ssh_channel_request_exec(c, text.c_str());
  };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<void, CoreError>> Channel::request_shell() {
  std::function<int(ssh_channel)> fn = [](ssh_channel c) { return ssh_channel_request_shell(c); };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<void, CoreError>> Channel::request_subsystem(std::string_view name) {
  std::function<int(ssh_channel)> fn = [text = std::string(name)](ssh_channel c) {
    return ssh_channel_request_subsystem(c, text.c_str());
  };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<void, CoreError>> Channel::request_pty(std::string_view term, int columns, int rows) {
  std::function<int(ssh_channel)> fn = [text = std::string(term), columns, rows](ssh_channel c) {
    return ssh_channel_request_pty_size(c, text.c_str(), columns, rows);
  };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<void, CoreError>> Channel::change_pty_size(int columns, int rows) {
  std::function<int(ssh_channel)> fn = [columns, rows](ssh_channel c) {
    return ssh_channel_change_pty_size(c, columns, rows);
  };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<void, CoreError>> Channel::send_signal(std::string_view name) {
  std::function<int(ssh_channel)> fn = [text = std::string(name)](ssh_channel c) {
    return ssh_channel_request_send_signal(c, text.c_str());
  };
  co_return co_await request(state_, std::move(fn));
}

asio::awaitable<tl::expected<bool, CoreError>> Channel::request_terminal(std::string_view term,
                                                                         std::uint32_t columns,
                                                                         std::uint32_t rows) {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  auto state = state_;
  // An encoded mode list holding only its end marker: no modes at all.
  static constexpr unsigned char kNoModes[] = {0};
  const std::string type(term);
  bool released = false;
  bool refused = false;
  auto result = co_await state->core->call([&](ssh_session session) -> int {
    if (state->channel == nullptr) {
      released = true;
      return SSH_ERROR;
    }
    const int rc = ssh_channel_request_pty_size_modes(state->channel, type.c_str(), static_cast<int>(columns),
                                                      static_cast<int>(rows), kNoModes, sizeof kNoModes);
    if (rc == SSH_ERROR && ssh_get_error_code(session) == SSH_REQUEST_DENIED) {
      refused = true;
      return SSH_OK;
    }
    return rc;
  });
  if (result.rc != SSH_OK)
    co_return tl::make_unexpected(channel_error(released ? std::string("the channel is closed") : std::move(result.error)));
  co_return !refused;
}

namespace {

// Strand only. Arrivals from before the reader asked for the order can no
// longer be placed exactly: what is buffered goes first, then the end of the
// command, end-of-file and close the channel already had.
void start_ordered(ChannelState& state) {
  // Poll first: packets the poll takes in are then part of what was
  // buffered, not arrivals placed after the end markers seen before them.
  // A poll of an empty stream reads the socket, and what it reads may be
  // data of the other stream: a count taken from that stream's own earlier
  // poll would leave those bytes unnoted, never read while nothing more
  // comes. So each stream is counted after both polls, from the larger of
  // its poll and the data callback's last report (the callback alone
  // misses bytes the library took in before it was installed).
  int polled[2] = {0, 0};
  for (int stream = 0; stream < 2; ++stream) polled[stream] = std::max(ssh_channel_poll(state.channel, stream), 0);
  std::deque<ChannelState::Arrival> early;
  for (int stream = 0; stream < 2; ++stream) {
    const auto count = std::max(static_cast<std::uint32_t>(polled[stream]), state.buffered[stream]);
    if (count == 0) continue;
    const auto kind = stream == 1 ? ChannelMessage::Kind::extended_data : ChannelMessage::Kind::data;
    early.push_back({kind, count, 0, {}});
    state.noted[stream] = count;
  }
  if (state.exit_seen) early.push_back(*state.exit_seen);
  if (state.eof_seen) early.push_back({ChannelMessage::Kind::eof, 0, 0, {}});
  if (state.close_seen) early.push_back({ChannelMessage::Kind::close, 0, 0, {}});
  state.arrivals = std::move(early);
  state.ordered = true;
}

bool is_data(ChannelMessage::Kind kind) {
  return kind == ChannelMessage::Kind::data || kind == ChannelMessage::Kind::extended_data;
}

}  // namespace

namespace {

// Strand only. Takes the oldest arrival (or up to `limit` bytes of it) off
// the channel: SSH_OK with the message, SSH_AGAIN when nothing has arrived,
// SSH_ERROR when the channel is gone.
int take_arrival(ChannelState& state, std::uint32_t limit, std::optional<ChannelMessage>& message) {
  if (state.channel == nullptr || state.close_given) return SSH_ERROR;
  if (!state.ordered) start_ordered(state);
  while (!state.arrivals.empty()) {
    if (!is_data(state.arrivals.front().kind)) {
      auto arrival = std::move(state.arrivals.front());
      state.arrivals.pop_front();
      if (arrival.kind == ChannelMessage::Kind::close) state.close_given = true;
      message = ChannelMessage{arrival.kind, {}, arrival.exit_status, std::move(arrival.signal)};
      return SSH_OK;
    }
    const auto kind = state.arrivals.front().kind;
    const int stream = kind == ChannelMessage::Kind::extended_data ? 1 : 0;
    const std::uint32_t want = std::min(state.arrivals.front().bytes, limit);
    std::string bytes(want, '\0');
    // A read with no wait takes what the library holds without polling the
    // socket first (the non-blocking read polls on every call).
    const int got = want == 0 ? 0 : ssh_channel_read_timeout(state.channel, bytes.data(), want, stream, 0);
    if (got == SSH_ERROR) return SSH_ERROR;
    // The read may have noted further arrivals behind this one.
    auto& head = state.arrivals.front();
    const auto taken = static_cast<std::uint32_t>(std::max(got, 0));
    if (taken == 0) {
      // The library holds fewer bytes than were noted; forget the rest.
      state.noted[stream] -= std::min(state.noted[stream], head.bytes);
      state.arrivals.pop_front();
      continue;
    }
    head.bytes -= std::min(head.bytes, taken);
    state.noted[stream] -= std::min(state.noted[stream], taken);
    if (head.bytes == 0) state.arrivals.pop_front();
    bytes.resize(taken);
    message = ChannelMessage{kind, std::move(bytes), 0, {}};
    return SSH_OK;
  }
  return SSH_AGAIN;
}

std::uint32_t message_limit(std::size_t max_bytes) {
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(max_bytes, 1, 1u << 30));
}

}  // namespace

asio::awaitable<std::optional<ChannelMessage>> Channel::next_message(std::size_t max_bytes) {
  if (!state_) co_return std::nullopt;
  auto state = state_;
  const auto limit = message_limit(max_bytes);
  std::optional<ChannelMessage> message;
  // The message is taken off the channel in the last step of the call, so a
  // cancelled wait has taken nothing.
  auto result = co_await state->core->call([&](ssh_session) { return take_arrival(*state, limit, message); });
  if (result.rc != SSH_OK) co_return std::nullopt;
  co_return message;
}

asio::awaitable<std::optional<ChannelMessage>> Channel::try_next_message(std::size_t max_bytes) {
  auto poll = co_await poll_message(max_bytes);
  co_return std::move(poll.message);
}

asio::awaitable<Channel::Poll> Channel::poll_message(std::size_t max_bytes) {
  if (!state_) co_return Poll{std::nullopt, true};
  auto state = state_;
  const auto limit = message_limit(max_bytes);
  auto take = [state, limit]() -> Poll {
    Poll poll;
    if (state->core->is_closed()) {
      poll.gone = true;
      return poll;
    }
    poll.gone = take_arrival(*state, limit, poll.message) == SSH_ERROR;
    // Reading may have taken packets in or queued a window adjustment.
    state->core->pump();
    return poll;
  };
  co_return co_await state->core->on_strand(std::move(take));
}

asio::awaitable<tl::expected<ExitStatus, CoreError>> Channel::wait_closed() {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  auto state = state_;
  ExitStatus status;
  // The close is the one the close callback noted when the server's message
  // was handled. The library's own view of the channel does not serve here:
  // it holds a close back while any output is still unread, so a waiter
  // that leaves output in the channel (a warning on stderr, say) would wait
  // for ever on a channel the server has long closed.
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) return SSH_ERROR;
    if (!state->close_seen) return SSH_AGAIN;
    if (state->exit_seen) {
      if (state->exit_seen->kind == ChannelMessage::Kind::exit_signal)
        status.signal = state->exit_seen->signal;
      else
        status.code = state->exit_seen->exit_status;
    }
    return SSH_OK;
  });
  if (result.rc != SSH_OK) co_return tl::make_unexpected(channel_error(std::move(result.error)));
  co_return status;
}

asio::awaitable<bool> Channel::close_arrived() {
  if (!state_) co_return false;
  auto state = state_;
  auto seen = [state] { return state->channel != nullptr && state->close_seen; };
  co_return co_await state->core->on_strand(std::move(seen));
}

asio::awaitable<std::uint32_t> Channel::send_window() {
  if (!state_) co_return 0u;
  auto state = state_;
  auto window = [state]() -> std::uint32_t {
    return state->channel != nullptr ? ssh_channel_window_size(state->channel) : 0u;
  };
  co_return co_await state->core->on_strand(std::move(window));
}

std::uint64_t Channel::activity() const { return state_ ? state_->progress->current() : 0; }

asio::awaitable<void> Channel::wait_activity(std::uint64_t seen) {
  if (!state_) co_return;
  auto progress = state_->progress;
  co_await progress->wait(seen, asio::use_awaitable);
}

std::function<void()> Channel::waker() const {
  if (!state_) return [] {};
  return [progress = state_->progress] { progress->signal(); };
}

}  // namespace qor
