#pragma once

// One SSH channel as an asynchronous byte stream. Any task may use a channel;
// every call is carried out by the owner of its connection, and several
// channels of one connection are used at once from different tasks.
//
// Flow control: writes never exceed the window the server granted; data the
// server sends waits in the channel until it is read, and the window is only
// reopened as it is read, so a consumer that falls behind stops the sender
// instead of filling memory.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"

namespace qor {

class SessionCore;
struct ChannelState;

// Why a channel could not be opened: the server's reason code (RFC 4254,
// 1 administratively prohibited ... 4 resource shortage), 0 when the open
// failed otherwise (a session that ended, a local error), and the library's
// text for the failure.
struct ChannelOpenError {
  std::uint32_t reason = 0;
  std::string text;
};

// One message of the server on a channel (RFC 4254), as Channel::next_message
// gives them.
struct ChannelMessage {
  enum class Kind { data, extended_data, eof, close, exit_status, exit_signal };
  Kind kind = Kind::data;
  // data and extended data (of any type code)
  std::string bytes;
  // exit_status
  std::uint32_t exit_status = 0;
  // exit_signal: the signal's name without "SIG", as the server wrote it
  std::string signal;
};

struct ExitStatus {
  std::optional<std::uint32_t> code;
  std::optional<std::string> signal;
};

class Channel {
 public:
  enum class Stream { out, err };

  Channel() = default;
  Channel(Channel&&) noexcept;
  Channel& operator=(Channel&&) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Closes the channel (without waiting for the server's answer).
  ~Channel();

  bool valid() const noexcept { return state_ != nullptr; }

  // Where the owner of the channel's connection runs; nothing once the
  // channel is closed. A task running there makes the channel's calls in
  // place instead of handing each one over, which is what a relay that
  // copies bulk data wants.
  asio::any_io_executor owner_executor() const;

  // Up to buffer.size() bytes of the stream; 0 at the end of the stream
  // (end of file or channel closed).
  asio::awaitable<tl::expected<std::size_t, CoreError>> read_some(std::span<std::byte> buffer,
                                                                  Stream stream = Stream::out);
  // The same for standard output, except that with nothing buffered it
  // waits until what has come holds `marker` or fills the buffer (or the
  // stream ends), not for the first packet: for a reader that has no use
  // for part of an answer that ends in a known text. `marker` must last
  // until the read is over.
  asio::awaitable<tl::expected<std::size_t, CoreError>> read_some_until(std::span<std::byte> buffer,
                                                                        std::string_view marker);
  // Writes everything, waiting for window when the server has granted none.
  asio::awaitable<tl::expected<void, CoreError>> write_all(std::span<const std::byte> data);
  asio::awaitable<tl::expected<void, CoreError>> write_all(std::string_view text) {
    return write_all(std::as_bytes(std::span(text.data(), text.size())));
  }
  asio::awaitable<tl::expected<void, CoreError>> send_eof();
  // Sends the close and releases the channel; reads and writes fail after it.
  asio::awaitable<void> close();

  asio::awaitable<tl::expected<void, CoreError>> request_exec(std::string_view command);
  asio::awaitable<tl::expected<void, CoreError>> request_shell();
  asio::awaitable<tl::expected<void, CoreError>> request_subsystem(std::string_view name);
  asio::awaitable<tl::expected<void, CoreError>> request_pty(std::string_view term, int columns, int rows);
  asio::awaitable<tl::expected<void, CoreError>> change_pty_size(int columns, int rows);
  // Asks the server to deliver a signal ("TERM", "KILL": the name without
  // "SIG") to the channel's command; the server sends no answer.
  asio::awaitable<tl::expected<void, CoreError>> send_signal(std::string_view name);
  // A pseudo-terminal of this type and size (pixel sizes 0) with no terminal
  // modes, whatever terminal this process runs in. False when the server
  // answered with a refusal; an error when the request could not be sent.
  asio::awaitable<tl::expected<bool, CoreError>> request_terminal(std::string_view term, std::uint32_t columns,
                                                                  std::uint32_t rows);

  // The next message of the server, in the order the messages arrived: data
  // and extended data (at most `max_bytes` per message, so one arrival may
  // come as several), exit-status, exit-signal, end-of-file and close.
  // Nothing once the channel is gone: released, its close already given, or
  // its connection ended. Data is taken out of the channel only here, so a
  // reader that stops calling stops the server at the window's end. A channel
  // read this way is not read with read_some as well. Cancelling the wait
  // loses no message.
  asio::awaitable<std::optional<ChannelMessage>> next_message(std::size_t max_bytes = 64 * 1024);
  // The same without waiting: none when nothing has arrived yet (or the
  // channel is gone, which next_message then tells).
  asio::awaitable<std::optional<ChannelMessage>> try_next_message(std::size_t max_bytes = 64 * 1024);
  // The same, telling apart nothing yet and a channel that is gone.
  struct Poll {
    std::optional<ChannelMessage> message;
    bool gone = false;
  };
  asio::awaitable<Poll> poll_message(std::size_t max_bytes = 64 * 1024);
  // Waits until the server closes the channel and gives what it reported of
  // the command's end, whether or not the channel's output was read.
  asio::awaitable<tl::expected<ExitStatus, CoreError>> wait_closed();
  // Whether the server's close has arrived, without waiting for it or taking
  // any message off the channel.
  asio::awaitable<bool> close_arrived();

  // Bytes the server's window allows us to send now.
  asio::awaitable<std::uint32_t> send_window();

  // A count that moves on whenever something arrives for the channel, it is
  // released, its connection ends, or a waker of it is called. A task that
  // waits for the channel's messages and for a source of its own at once
  // reads the count, looks at both, and then waits for the count to move:
  // one wait instead of racing two, and nothing that came after the reading
  // is missed. Any thread; 0 once the channel is closed.
  std::uint64_t activity() const;
  // Completes once the count differs from `seen` (at once if it already
  // does, or when the channel is closed). Cancellable.
  asio::awaitable<void> wait_activity(std::uint64_t seen);
  // Moves the count on from any thread; safe to call after the channel is
  // gone (it then does nothing anyone waits for).
  std::function<void()> waker() const;

 private:
  friend class SessionCore;
  explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ChannelState> state_;
};

}  // namespace qor
