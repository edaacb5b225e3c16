#include "qor/ssh/channel.hpp"

#include <algorithm>
#include <string>

#include "ssh/session_core.hpp"

namespace qor {
namespace {

// Bytes handed to the library per write call; the window bounds it further.
constexpr std::uint32_t kMaxWriteChunk = 256 * 1024;

CoreError channel_error(std::string text) { return CoreError::connection(std::move(text)); }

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

asio::awaitable<tl::expected<std::size_t, CoreError>> Channel::read_some(std::span<std::byte> buffer, Stream stream) {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  if (buffer.empty()) co_return std::size_t{0};
  const int is_stderr = stream == Stream::err ? 1 : 0;
  auto state = state_;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1u << 30));
  bool ended = false;
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) {
      ended = true;
      return 0;
    }
    const int available = ssh_channel_poll(state->channel, is_stderr);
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
      return SSH_AGAIN;
    }
    return ssh_channel_read_nonblocking(state->channel, buffer.data(), size, is_stderr);
  });
  if (result.rc < 0) co_return tl::make_unexpected(channel_error(std::move(result.error)));
  if (ended) co_return std::size_t{0};
  co_return static_cast<std::size_t>(result.rc);
}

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
      if (ssh_channel_is_closed(state->channel)) {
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

asio::awaitable<tl::expected<ExitStatus, CoreError>> Channel::wait_closed() {
  if (!state_) co_return tl::make_unexpected(channel_error("the channel is closed"));
  auto state = state_;
  ExitStatus status;
  auto result = co_await state->core->call([&](ssh_session) -> int {
    if (state->channel == nullptr) return SSH_ERROR;
    if (!ssh_channel_is_closed(state->channel)) {
      // Keep the library reading for this channel while we wait.
      ssh_channel_poll(state->channel, 0);
      return ssh_channel_is_closed(state->channel) ? SSH_OK : SSH_AGAIN;
    }
    return SSH_OK;
  });
  if (result.rc != SSH_OK) co_return tl::make_unexpected(channel_error(std::move(result.error)));
  co_await state->core->on_strand([&] {
    if (state->channel == nullptr) return 0;
    std::uint32_t code = 0;
    char* signal = nullptr;
    int core_dumped = 0;
    if (ssh_channel_get_exit_state(state->channel, &code, &signal, &core_dumped) == SSH_OK) {
      if (signal != nullptr) {
        status.signal = signal;
        ssh_string_free_char(signal);
      } else {
        status.code = code;
      }
    }
    return 0;
  });
  co_return status;
}

asio::awaitable<std::uint32_t> Channel::send_window() {
  if (!state_) co_return 0u;
  auto state = state_;
  auto window = [state]() -> std::uint32_t {
    return state->channel != nullptr ? ssh_channel_window_size(state->channel) : 0u;
  };
  co_return co_await state->core->on_strand(std::move(window));
}

}  // namespace qor
