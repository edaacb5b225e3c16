#include "qor/sftp/sftp_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qor/key_formats/byte_reader.hpp"
#include "sftp/sftp_reply.hpp"
#include "qor/runtime/detail/race.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {
namespace {

// READDIRs a listing keeps out at once: a few at first, more while the
// answers come full (a hundred names each from OpenSSH), so a 2,000-name
// folder takes two round trips and 10,000 four, the answers well
// inside a channel window. Answers with few names (the end, or a server
// that sends them slowly) take it back to one at a time, so no request
// waits long behind others.
constexpr std::size_t kReaddirsAtFirst = 8;
constexpr std::size_t kMostReaddirs = 32;
constexpr std::size_t kFullReaddir = 32;

// Packets we write: a u32 length, then the type and the body.
class PacketWriter {
 public:
  explicit PacketWriter(std::uint8_t type) { out_.assign(4, '\0'), u8(type); }
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void attributes(const SftpAttributes& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= sftp_wire::kAttrSize;
    if (a.uid || a.gid) flags |= sftp_wire::kAttrUidGid;
    if (a.permissions) flags |= sftp_wire::kAttrPermissions;
    if (a.atime || a.mtime) flags |= sftp_wire::kAttrTimes;
    u32(flags);
    if (a.size) u64(*a.size);
    if (flags & sftp_wire::kAttrUidGid) {
      u32(a.uid.value_or(0));
      u32(a.gid.value_or(0));
    }
    if (a.permissions) u32(*a.permissions);
    if (flags & sftp_wire::kAttrTimes) {
      u32(a.atime.value_or(a.mtime.value_or(0)));
      u32(a.mtime.value_or(a.atime.value_or(0)));
    }
  }
  // The length of what follows the length field.
  std::size_t body_length() const { return out_.size() - 4; }
  std::string finish() { return finish_before(0); }
  // The packet's head when `more` bytes follow it that are not written here.
  std::string finish_before(std::size_t more) {
    const auto length = static_cast<std::uint32_t>(body_length() + more);
    for (int i = 0; i < 4; ++i) out_[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    return std::move(out_);
  }

 private:
  std::string out_;
};

}  // namespace

struct SftpClient::Impl : std::enable_shared_from_this<SftpClient::Impl> {
  using Waiter = OneShot<SftpResult<sftp_wire::Reply>>;
  // Bytes of requests waiting to be written: enough to fill a channel's
  // window several times over, small beside what the requests in flight
  // hold anyway.
  static constexpr std::size_t kOutboxBytes = 8u << 20;
  // Small requests are joined up to this many bytes per library call; a
  // larger one (a big write's data) goes on its own, without a copy.
  static constexpr std::size_t kJoinedBytes = 256 * 1024;

  Channel channel;
  asio::any_io_executor executor;
  std::shared_ptr<Clock> clock;
  Clock::duration timeout;
  SftpCapabilities capabilities;
  std::vector<std::pair<std::string, std::string>> extensions;
  Semaphore write_lock{1};
  Notify stop;
  // Requests queued for the owner loop, which puts all that are waiting on
  // the channel together: one library call and as few packets as the
  // window allows, instead of a hand-over, a packet and a send each. What
  // waits is bounded by bytes; a caller past the bound waits for room.
  struct Queued {
    std::string packet;
    std::size_t start = 0;
    std::uint32_t id = 0;
    SemaphorePermit room;
  };
  std::vector<Queued> outbox;  // under `mutex`
  // The writer has been woken for what the outbox holds (under `mutex`).
  bool flush_wanted = false;
  // The writer waits for room in the window (under `mutex`).
  bool window_held = false;
  Notify outbox_ready;
  Semaphore outbox_room{kOutboxBytes};
  // Wakes the deadline watch: a request's limit started while it had none
  // to watch, or the client ended.
  Notify watch_wake;

  // When the reader last got bytes from the server, on `clock`.
  std::atomic<Clock::duration::rep> heard_at{0};

  std::mutex mutex;
  std::uint32_t next_id = 1;
  // A request waiting for its reply, and when its limit began: when it was
  // queued, or when it went out if the channel's window held it back (none
  // while it is held).
  struct Pending {
    Waiter::Sender sender;
    std::optional<Clock::time_point> sent_at;
  };
  std::unordered_map<std::uint32_t, Pending> pending;
  // The watch waits for a limit to start instead of for a time.
  bool watch_idle = false;
  bool ended = false;
  std::string end_reason;

  // Reader only.
  std::string inbox;

  bool is_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }

  void end(std::string reason) {
    std::unordered_map<std::uint32_t, Pending> waiting;
    std::vector<Queued> unsent;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      end_reason = reason;
      waiting.swap(pending);
      unsent.swap(outbox);
    }
    for (auto& [id, request] : waiting) request.sender.send(tl::unexpected(SftpError::io(reason)));
    unsent.clear();
    outbox_room.close();
    stop.notify_one();
    watch_wake.notify_one();
    outbox_ready.notify_one();
  }

  // Sends the packet that starts at `start` in `buffer`.
  asio::awaitable<SftpResult<void>> send(std::string buffer, std::size_t start = 0) {
    auto permit = co_await write_lock.acquire(1, asio::use_awaitable);
    if (!permit) co_return tl::unexpected(SftpError::io("the client has ended"));
    auto written = co_await channel.write_all(
        std::span(reinterpret_cast<const std::byte*>(buffer.data()) + start, buffer.size() - start));
    if (!written) {
      end(written.error().message());
      co_return tl::unexpected(SftpError::io(written.error().message()));
    }
    co_return SftpResult<void>();
  }

  // Sends one request and waits for its reply (at most the time-out).
  asio::awaitable<SftpResult<sftp_wire::Reply>> request(PacketWriter writer) {
    return request_at(writer.finish(), 0);
  }

  // A request on the wire: its id and the wait for its answer.
  struct Outstanding {
    std::uint32_t id = 0;
    Waiter::Receiver receiver;
  };

  // The same for a request framed at `start` in `packet` (length, type,
  // and a place for the id), the bytes before it unused.
  asio::awaitable<SftpResult<sftp_wire::Reply>> request_at(std::string packet, std::size_t start) {
    auto sent = co_await send_request(std::move(packet), start);
    if (!sent) co_return tl::unexpected(std::move(sent.error()));
    co_return co_await await_reply(std::move(*sent));
  }

  // Queues the request for the writer; returns once it is queued. Its limit
  // runs from here, or from when the window let it out if it had to wait
  // for room in the channel.
  asio::awaitable<SftpResult<Outstanding>> send_request(std::string packet, std::size_t start) {
    const auto& limit = capabilities.limits.max_packet_length;
    if (limit && packet.size() - start - 4 > *limit)
      co_return tl::unexpected(SftpError::limit("packet exceeds server limit"));
    const std::size_t bytes = std::min(packet.size() - start, kOutboxBytes);
    auto room = outbox_room.try_acquire(bytes);
    if (!room && room.error() == SemaphoreError::no_permits) room = co_await outbox_room.acquire(bytes, asio::use_awaitable);
    auto [sender, receiver] = Waiter::channel();
    std::uint32_t id = 0;
    bool wake_writer = false;
    bool wake_watch = false;
    {
      std::lock_guard lock(mutex);
      if (ended || !room) co_return tl::unexpected(SftpError::io(end_reason.empty() ? "the client has ended" : end_reason));
      id = next_id++;
      pending.emplace(id, Pending{std::move(sender), window_held ? std::nullopt : std::optional(clock->now())});
      for (int i = 0; i < 4; ++i) packet[start + 5 + i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
      outbox.push_back(Queued{std::move(packet), start, id, std::move(*room)});
      wake_writer = !std::exchange(flush_wanted, true);
      wake_watch = std::exchange(watch_idle, false);
    }
    if (wake_writer) outbox_ready.notify_one();
    if (wake_watch) watch_wake.notify_one();
    co_return Outstanding{id, std::move(receiver)};
  }

  // Owner loop: writes what is queued, in the order it came, until the
  // outbox is empty; then waits for more.
  static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
    std::vector<Queued> batch;
    std::string joined;
    try {
      for (;;) {
        co_await self->outbox_ready.notified(detail::error_as_value);
        for (;;) {
          {
            std::lock_guard lock(self->mutex);
            if (self->ended) co_return;
            batch.swap(self->outbox);
            if (batch.empty()) {
              self->flush_wanted = false;
              break;
            }
          }
          auto written = co_await self->write_batch(batch, joined);
          batch.clear();  // gives the room back
          if (!written) {
            self->end(written.error().message());
            co_return;
          }
        }
      }
    } catch (const std::exception& e) {
      self->end(e.what());
    }
  }

  // Small requests are joined into one buffer; a large one goes alone,
  // after what was joined before it.
  asio::awaitable<tl::expected<void, CoreError>> write_batch(std::vector<Queued>& batch, std::string& joined) {
    joined.clear();
    std::size_t joined_from = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::string_view bytes = std::string_view(batch[i].packet).substr(batch[i].start);
      const bool alone = bytes.size() >= kJoinedBytes / 2;
      if (!joined.empty() && (alone || joined.size() + bytes.size() > kJoinedBytes)) {
        auto written = co_await write_out(joined, std::span(batch).subspan(joined_from));
        if (!written) co_return written;
        joined.clear();
      }
      if (alone) {
        auto written = co_await write_out(bytes, std::span(batch).subspan(i), true);
        if (!written) co_return written;
        continue;
      }
      if (joined.empty()) joined_from = i;
      joined.append(bytes);
    }
    if (!joined.empty()) co_return co_await write_out(joined, std::span(batch).subspan(joined_from));
    co_return tl::expected<void, CoreError>();
  }

  // Writes `bytes`, the requests at the head of `unsent`. While the window
  // holds them back, these and every request queued behind them have no
  // limit running, and each starts afresh once they are out: waiting behind
  // our own writes for room in the channel is not the server's silence.
  // A large write (`alone`) is written from the runtime, each chunk handed
  // to the owner loop on its own as the window opens, not run inline on the
  // loop: written inline, a large upload ran some tenths of a second per
  // GiB slower, while small requests gain from the inline write.
  asio::awaitable<tl::expected<void, CoreError>> write_out(std::string_view bytes, std::span<const Queued> unsent,
                                                           bool alone = false) {
    const bool held = co_await channel.send_window() < bytes.size();
    if (held) set_limits(unsent, std::nullopt);
    const auto data = std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    // Not a co_await inside a conditional expression: g++ 12 destroys its
    // temporaries twice.
    tl::expected<void, CoreError> written;
    if (alone) {
      auto writing = channel.write_all(data);
      written = co_await asio::co_spawn(executor, std::move(writing), asio::use_awaitable);
    } else {
      written = co_await channel.write_all(data);
    }
    if (held) set_limits(unsent, clock->now());
    co_return written;
  }

  // Stops (nullopt) or restarts the limits of `unsent` and of all queued.
  void set_limits(std::span<const Queued> unsent, std::optional<Clock::time_point> from) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      window_held = !from;
      const auto set = [&](const Queued& queued) {
        if (auto it = pending.find(queued.id); it != pending.end()) it->second.sent_at = from;
      };
      for (const auto& queued : unsent) set(queued);
      for (const auto& queued : outbox) set(queued);
      if (from) wake = std::exchange(watch_idle, false);
    }
    if (wake) watch_wake.notify_one();
  }

  // Waits for the answer to a sent request; the deadline watch answers it
  // with a time-out when the server stays silent.
  asio::awaitable<SftpResult<sftp_wire::Reply>> await_reply(Outstanding request) {
    auto reply = co_await request.receiver.recv();
    if (!reply) co_return tl::unexpected(SftpError::io(reason()));
    co_return std::move(*reply);
  }

  // Fails each request the server has been silent on for the whole limit
  // and gives when the next one could be; none while no limit runs.
  // Replies come in turn: on a slow link one may wait behind megabytes of
  // earlier reads while the server answers all along. So a limit runs from
  // the request or from the last bytes the server sent, whichever is later.
  std::optional<Clock::time_point> fail_silent(Clock::time_point now, std::vector<Waiter::Sender>& failed) {
    const auto heard = Clock::time_point(Clock::duration(heard_at.load(std::memory_order_relaxed)));
    std::optional<Clock::time_point> next;
    for (auto it = pending.begin(); it != pending.end();) {
      if (!it->second.sent_at) {
        ++it;
        continue;
      }
      const auto due = std::max(*it->second.sent_at, heard) + timeout;
      if (due <= now) {
        failed.push_back(std::move(it->second.sender));
        it = pending.erase(it);
        continue;
      }
      if (!next || due < *next) next = due;
      ++it;
    }
    return next;
  }

  // One timer for all requests in flight, instead of a timer raced against
  // every reply: it sleeps until the earliest limit, and a limit started
  // later never ends sooner.
  static asio::awaitable<void> watch_deadlines(std::shared_ptr<Impl> self) {
    try {
      for (;;) {
        std::vector<Waiter::Sender> failed;
        std::optional<Clock::time_point> next;
        {
          std::lock_guard lock(self->mutex);
          if (self->ended) co_return;
          next = self->fail_silent(self->clock->now(), failed);
          self->watch_idle = !next;
        }
        for (auto& sender : failed) sender.send(tl::unexpected(SftpError::timed_out()));
        if (!next) {
          co_await self->watch_wake.notified(detail::error_as_value);
        } else {
          co_await detail::race(self->clock->wait_until(*next), self->watch_wake.notified(detail::error_as_value));
        }
      }
    } catch (const std::exception&) {
      // Cancelled with the runtime.
    }
  }

  void note_heard() {
    heard_at.store(clock->now().time_since_epoch().count(), std::memory_order_relaxed);
  }

  std::string reason() {
    std::lock_guard lock(mutex);
    return end_reason.empty() ? std::string("the client has ended") : end_reason;
  }

  // Hands the replies of one read to their requests. Several go over to
  // the runtime in one hand-over, so that their waiters resume there one
  // after another instead of each waking a thread of its own.
  void deliver(std::vector<std::pair<std::uint32_t, sftp_wire::Reply>> arrived) {
    if (arrived.empty()) return;
    std::vector<std::pair<Waiter::Sender, sftp_wire::Reply>> answers;
    answers.reserve(arrived.size());
    {
      std::lock_guard lock(mutex);
      for (auto& [id, reply] : arrived) {
        auto it = pending.find(id);
        if (it == pending.end()) continue;  // timed out meanwhile
        answers.emplace_back(std::move(it->second.sender), std::move(reply));
        pending.erase(it);
      }
    }
    if (answers.empty()) return;
    if (answers.size() == 1) {
      answers.front().first.send(std::move(answers.front().second));
      return;
    }
    auto hand_over = [answers = std::move(answers)]() mutable {
      for (auto& [sender, reply] : answers) sender.send(std::move(reply));
    };
    asio::post(executor, std::move(hand_over));
  }

  // One packet out of the inbox, if a whole one is there.
  SftpResult<std::optional<std::string>> take_packet() { return sftp_wire::take_packet(inbox); }

  // Reads until one whole packet is there (the version exchange, before
  // the reader runs).
  asio::awaitable<SftpResult<std::string>> read_packet() {
    std::vector<std::byte> buffer(64 * 1024);
    for (;;) {
      auto packet = take_packet();
      if (!packet) co_return tl::unexpected(std::move(packet.error()));
      if (*packet) co_return std::move(**packet);
      auto got = co_await channel.read_some(buffer);
      if (!got) co_return tl::unexpected(SftpError::io(got.error().message()));
      if (*got == 0) co_return tl::unexpected(SftpError::io("the server closed the channel"));
      inbox.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
    std::vector<std::byte> buffer(64 * 1024);
    for (;;) {
      if (self->is_ended()) break;
      auto read = self->channel.read_some(buffer);
      auto stopped = self->stop.notified(detail::error_as_value);
      std::optional<tl::expected<std::size_t, CoreError>> got;
      try {
        got = co_await detail::race(std::move(read), std::move(stopped));
      } catch (const std::exception& e) {
        self->end(e.what());
        break;
      }
      if (!got) {
        self->end("the client has ended");
        break;
      }
      if (!*got) {
        self->end(got->error().message());
        break;
      }
      if (**got == 0) {
        self->end("the server closed the channel");
        break;
      }
      self->note_heard();
      self->inbox.append(reinterpret_cast<const char*>(buffer.data()), **got);
      std::vector<std::pair<std::uint32_t, sftp_wire::Reply>> arrived;
      for (;;) {
        auto packet = self->take_packet();
        if (!packet) {
          self->deliver(std::move(arrived));
          self->end(packet.error().message());
          co_return;
        }
        if (!*packet) break;
        auto reply = sftp_wire::reply_of_packet(**packet);
        if (!reply) {
          self->deliver(std::move(arrived));
          self->end("malformed reply");
          co_return;
        }
        arrived.push_back(std::move(*reply));
      }
      self->deliver(std::move(arrived));
    }
  }

  asio::awaitable<SftpResult<void>> handshake() {
    PacketWriter init(sftp_wire::kInit);
    init.u32(3);
    auto exchange = [this, packet = init.finish()]() mutable -> asio::awaitable<SftpResult<std::string>> {
      auto sent = co_await send(std::move(packet));
      if (!sent) co_return tl::unexpected(std::move(sent.error()));
      co_return co_await read_packet();
    };
    auto outcome = co_await with_timeout(*clock, timeout, exchange());
    if (!outcome) co_return tl::unexpected(SftpError::timed_out());
    if (!*outcome) co_return tl::unexpected(std::move(outcome->error()));
    auto offered = sftp_wire::version_of(**outcome);
    if (!offered) co_return tl::unexpected(std::move(offered.error()));
    if (offered->version < 3)
      co_return tl::unexpected(SftpError::protocol("the server speaks SFTP version " + std::to_string(offered->version)));
    extensions = std::move(offered->extensions);
    bool limits = false;
    for (const auto& [name, data] : extensions) {
      if (name == "hardlink@openssh.com") capabilities.hardlink = data == "1";
      if (name == "fsync@openssh.com") capabilities.fsync = data == "1";
      if (name == "posix-rename@openssh.com") capabilities.posix_rename = data == "1";
      if (name == "statvfs@openssh.com") capabilities.statvfs = data == "2";
      if (name == "expand-path@openssh.com") capabilities.expand_path = data == "1";
      if (name == "lsetstat@openssh.com") capabilities.lsetstat = data == "1";
      if (name == "limits@openssh.com" && data == "1") limits = true;
    }
    if (limits) return_limits_pending = true;
    co_return SftpResult<void>();
  }

  bool return_limits_pending = false;

  asio::awaitable<SftpResult<void>> ask_limits() {
    PacketWriter w(sftp_wire::kExtended);
    w.u32(0);
    w.string("limits@openssh.com");
    auto reply = co_await request(std::move(w));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    auto limits = sftp_wire::limits_of(*reply);
    if (!limits) co_return tl::unexpected(std::move(limits.error()));
    capabilities.limits = *limits;
    co_return SftpResult<void>();
  }
};

asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> SftpClient::start(Channel channel,
                                                                          asio::any_io_executor executor,
                                                                          std::shared_ptr<Clock> clock,
                                                                          Clock::duration request_timeout) {
  auto impl = std::make_shared<Impl>();
  impl->channel = std::move(channel);
  impl->executor = executor;
  impl->clock = std::move(clock);
  impl->timeout = request_timeout;
  auto shaken = co_await impl->handshake();
  if (!shaken) co_return tl::unexpected(std::move(shaken.error()));
  // The replies are read where the connection is driven: each read is then
  // a call in place, not a hand-over to another thread and back.
  auto owner = impl->channel.owner_executor();
  asio::co_spawn(owner ? owner : executor, Impl::read_loop(impl), asio::detached);
  asio::co_spawn(owner ? owner : executor, Impl::write_loop(impl), asio::detached);
  asio::co_spawn(executor, Impl::watch_deadlines(impl), asio::detached);
  std::shared_ptr<SftpClient> client(new SftpClient(impl));
  // Asked at once, before any other request, so the ceiling holds for all.
  if (impl->return_limits_pending) {
    auto limits = co_await impl->ask_limits();
    if (!limits) {
      client->shutdown();
      co_return tl::unexpected(std::move(limits.error()));
    }
  }
  co_return client;
}

SftpClient::~SftpClient() { shutdown(); }

const SftpCapabilities& SftpClient::capabilities() const noexcept { return impl_->capabilities; }
const std::vector<std::pair<std::string, std::string>>& SftpClient::extensions() const noexcept {
  return impl_->extensions;
}
bool SftpClient::closed() const noexcept { return impl_->is_ended(); }
void SftpClient::shutdown() { impl_->end("the SFTP session was closed"); }

namespace {

PacketWriter with_path(std::uint8_t type, std::string_view path) {
  PacketWriter w(type);
  w.u32(0);  // the id, filled in when sent
  w.string(path);
  return w;
}

}  // namespace

namespace {

// A REALPATH's answer: the one name it holds.
SftpResult<std::string> path_of(const sftp_wire::Reply& reply) {
  auto names = sftp_wire::names_of(reply);
  if (!names) return tl::unexpected(std::move(names.error()));
  if (names->empty()) return tl::unexpected(SftpError::protocol("the server's reply named no path"));
  return std::move(names->front().name);
}

}  // namespace

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  PacketWriter request_1 = with_path(sftp_wire::kRealpath, path);
  auto reply = co_await impl_->request(std::move(request_1));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return path_of(*reply);
}

asio::awaitable<SftpResult<SftpAttributes>> SftpClient::stat(std::string path) {
  PacketWriter request_2 = with_path(sftp_wire::kStat, path);
  auto reply = co_await impl_->request(std::move(request_2));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::attributes_of(*reply);
}

asio::awaitable<SftpResult<SftpAttributes>> SftpClient::lstat(std::string path) {
  PacketWriter request_3 = with_path(sftp_wire::kLstat, path);
  auto reply = co_await impl_->request(std::move(request_3));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::attributes_of(*reply);
}

asio::awaitable<SftpResult<std::vector<SftpName>>> SftpClient::read_dir(std::string path) {
  PacketWriter request_4 = with_path(sftp_wire::kOpendir, path);
  auto opened = co_await impl_->request(std::move(request_4));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  auto handle = sftp_wire::handle_of(*opened);
  if (!handle) co_return tl::unexpected(std::move(handle.error()));
  std::vector<SftpName> all;
  std::optional<SftpError> failed;
  const Clock::time_point started = impl_->clock->now();
  // The server answers the READDIRs on one handle in turn, each with the
  // next names (a hundred at most from OpenSSH) or the end, and past the
  // end with the end again: several kept out at once list a large folder
  // on a far link in a few round trips, not one per batch.
  std::deque<Impl::Outstanding> out;
  std::size_t ahead = kReaddirsAtFirst;
  for (;;) {
    if (all.size() > kMaxListingEntries) {
      failed = SftpError::limit("the folder has more than " + std::to_string(kMaxListingEntries) + " entries");
      break;
    }
    if (impl_->clock->now() - started > kListingTimeLimit) {
      failed = SftpError::limit("the folder was still being listed after " +
                                std::to_string(kListingTimeLimit.count()) + " seconds");
      break;
    }
    while (out.size() < ahead) {
      auto sent = co_await impl_->send_request(with_path(sftp_wire::kReaddir, *handle).finish(), 0);
      if (!sent) {
        failed = std::move(sent.error());
        break;
      }
      out.push_back(std::move(*sent));
    }
    if (failed) break;
    auto batch = co_await impl_->await_reply(std::move(out.front()));
    out.pop_front();
    if (!batch) {
      failed = std::move(batch.error());
      break;
    }
    if (batch->type == sftp_wire::kStatus) {
      auto status = sftp_wire::status_of(*batch);
      if (!status && status.error().kind == SftpError::Kind::Status && status.error().status == kSftpEof) break;
      failed = status ? SftpError::unexpected_packet() : std::move(status.error());
      break;
    }
    auto names = sftp_wire::names_of(*batch);
    if (!names) {
      failed = std::move(names.error());
      break;
    }
    ahead = names->size() >= kFullReaddir ? std::min(2 * ahead, kMostReaddirs) : 1;
    for (auto& name : *names) all.push_back(std::move(name));
  }
  // The answers still out (the end again, or names past a limit) are read
  // and dropped. Nothing waits on the folder's close: it goes out behind
  // them, and what the session asks next is handled after it.
  out.clear();
  (void)co_await send_close(*handle);
  if (failed) co_return tl::unexpected(std::move(*failed));
  co_return all;
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path) {
  PacketWriter w = with_path(sftp_wire::kMkdir, path);
  w.attributes({});
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  PacketWriter request_6 = with_path(sftp_wire::kRmdir, path);
  auto reply = co_await impl_->request(std::move(request_6));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  PacketWriter request_7 = with_path(sftp_wire::kRemove, path);
  auto reply = co_await impl_->request(std::move(request_7));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
  PacketWriter w = with_path(sftp_wire::kRename, from);
  w.string(to);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::posix_rename(std::string from, std::string to) {
  if (!impl_->capabilities.posix_rename)
    co_return tl::unexpected(SftpError::of_status(kSftpOpUnsupported, "the server cannot rename over a file"));
  PacketWriter w(sftp_wire::kExtended);
  w.u32(0);
  w.string("posix-rename@openssh.com");
  w.string(from);
  w.string(to);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, SftpAttributes attributes) {
  PacketWriter w = with_path(sftp_wire::kSetstat, path);
  w.attributes(attributes);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::lsetstat(std::string path, SftpAttributes attributes) {
  if (!impl_->capabilities.lsetstat)
    co_return tl::unexpected(SftpError::of_status(kSftpOpUnsupported, "the server cannot change a link itself"));
  PacketWriter w(sftp_wire::kExtended);
  w.u32(0);
  w.string("lsetstat@openssh.com");
  w.string(path);
  w.attributes(attributes);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<std::string>> SftpClient::readlink(std::string path) {
  PacketWriter request_9 = with_path(sftp_wire::kReadlink, path);
  auto reply = co_await impl_->request(std::move(request_9));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  auto names = sftp_wire::names_of(*reply);
  if (!names) co_return tl::unexpected(std::move(names.error()));
  if (names->empty()) co_return tl::unexpected(SftpError::protocol("the server's reply named no path"));
  co_return std::move(names->front().name);
}

asio::awaitable<SftpResult<std::string>> SftpClient::open(std::string path, std::uint32_t flags,
                                                          SftpAttributes attributes) {
  PacketWriter w = with_path(sftp_wire::kOpen, path);
  w.u32(flags);
  w.attributes(attributes);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::handle_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::close(std::string handle) {
  PacketWriter request_8 = with_path(sftp_wire::kClose, handle);
  auto reply = co_await impl_->request(std::move(request_8));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

namespace {

// A READ of at most `length` bytes, cut to the server's limit.
std::string read_packet(const SftpCapabilities& capabilities, std::string_view handle, std::uint64_t offset,
                        std::uint32_t& length) {
  if (const auto& limit = capabilities.limits.max_read_length; limit && length > *limit)
    length = static_cast<std::uint32_t>(*limit);
  PacketWriter w = with_path(sftp_wire::kRead, handle);
  w.u64(offset);
  w.u32(length);
  return w.finish();
}

}  // namespace

asio::awaitable<SftpResult<std::optional<std::string>>> SftpClient::read(std::string handle, std::uint64_t offset,
                                                                         std::uint32_t length) {
  auto reply = co_await impl_->request_at(read_packet(impl_->capabilities, handle, offset, length), 0);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::data_of(*reply, length);
}

asio::awaitable<SftpResult<void>> SftpClient::write(std::string handle, std::uint64_t offset, std::string data) {
  const std::size_t room = write_room(handle);
  std::string buffer(room + data.size(), '\0');
  std::memcpy(buffer.data() + room, data.data(), data.size());
  co_return co_await write_in_place(std::move(handle), offset, std::move(buffer), room, data.size());
}

std::size_t SftpClient::write_room(std::string_view handle) noexcept {
  // length, type, id, the handle as a string, offset, the data's length
  return 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
}

namespace {

// Frames a WRITE of the `length` bytes at `at` in `buffer` right before
// them; the index where the request starts.
SftpResult<std::size_t> frame_write(const SftpCapabilities& capabilities, std::string_view handle,
                                    std::uint64_t offset, std::string& buffer, std::size_t at, std::size_t length) {
  if (const auto& limit = capabilities.limits.max_write_length; limit && length > *limit)
    return tl::unexpected(SftpError::limit("write of " + std::to_string(length) + " bytes"));
  const std::size_t room = SftpClient::write_room(handle);
  if (at < room || at + length > buffer.size())
    return tl::unexpected(SftpError::protocol("no room to frame a write of " + std::to_string(length) + " bytes"));
  buffer.resize(at + length);
  // The header goes right before the data; the bytes ahead of it are not sent.
  PacketWriter header(sftp_wire::kWrite);
  header.u32(0);  // the id, filled in when sent
  header.string(handle);
  header.u64(offset);
  header.u32(static_cast<std::uint32_t>(length));
  std::string framed = header.finish_before(length);
  const std::size_t start = at - framed.size();
  std::memcpy(buffer.data() + start, framed.data(), framed.size());
  return start;
}

}  // namespace

asio::awaitable<SftpResult<void>> SftpClient::write_in_place(std::string handle, std::uint64_t offset,
                                                             std::string buffer, std::size_t at, std::size_t length) {
  auto start = frame_write(impl_->capabilities, handle, offset, buffer, at, length);
  if (!start) co_return tl::unexpected(std::move(start.error()));
  auto reply = co_await impl_->request_at(std::move(buffer), *start);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::flush(std::string handle) {
  if (!impl_->capabilities.fsync) co_return SftpResult<void>();
  PacketWriter w(sftp_wire::kExtended);
  w.u32(0);
  w.string("fsync@openssh.com");
  w.string(handle);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return sftp_wire::status_of(*reply);
}

struct SftpClient::Sent::State {
  Impl::Outstanding request;
};

SftpClient::Sent::Sent(std::unique_ptr<State> state) : state_(std::move(state)) {}
SftpClient::Sent::Sent(Sent&&) noexcept = default;
SftpClient::Sent& SftpClient::Sent::operator=(Sent&&) noexcept = default;
SftpClient::Sent::~Sent() = default;

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_close(std::string handle) {
  std::string packet = with_path(sftp_wire::kClose, handle).finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_realpath(std::string path) {
  std::string packet = with_path(sftp_wire::kRealpath, path).finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_stat(std::string path) {
  std::string packet = with_path(sftp_wire::kStat, path).finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_lstat(std::string path) {
  std::string packet = with_path(sftp_wire::kLstat, path).finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_open(std::string path, std::uint32_t flags,
                                                                   SftpAttributes attributes) {
  PacketWriter w = with_path(sftp_wire::kOpen, path);
  w.u32(flags);
  w.attributes(attributes);
  std::string packet = w.finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_setstat(std::string path, SftpAttributes attributes) {
  PacketWriter w = with_path(sftp_wire::kSetstat, path);
  w.attributes(attributes);
  std::string packet = w.finish();
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_read(std::string handle, std::uint64_t offset,
                                                                   std::uint32_t length) {
  std::string packet = read_packet(impl_->capabilities, handle, offset, length);
  co_return co_await send_packet(std::move(packet));
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_write_in_place(std::string handle,
                                                                             std::uint64_t offset,
                                                                             std::string buffer, std::size_t at,
                                                                             std::size_t length) {
  auto start = frame_write(impl_->capabilities, handle, offset, buffer, at, length);
  if (!start) co_return tl::unexpected(std::move(start.error()));
  co_return co_await send_packet(std::move(buffer), *start);
}

asio::awaitable<SftpResult<SftpClient::Sent>> SftpClient::send_packet(std::string packet, std::size_t start) {
  auto sent = co_await impl_->send_request(std::move(packet), start);
  if (!sent) co_return tl::unexpected(std::move(sent.error()));
  co_return Sent(std::make_unique<Sent::State>(Sent::State{std::move(*sent)}));
}

struct SftpClient::Answer {
  sftp_wire::Reply reply;
};

asio::awaitable<SftpResult<std::unique_ptr<SftpClient::Answer>>> SftpClient::answer_of(Sent sent) {
  if (!sent.state_) co_return tl::unexpected(SftpError::io("the request was already answered"));
  auto reply = co_await impl_->await_reply(std::move(sent.state_->request));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return std::make_unique<Answer>(Answer{std::move(*reply)});
}

asio::awaitable<SftpResult<void>> SftpClient::status(Sent sent) {
  auto answer = co_await answer_of(std::move(sent));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return sftp_wire::status_of((*answer)->reply);
}

asio::awaitable<SftpResult<SftpAttributes>> SftpClient::attributes(Sent sent) {
  auto answer = co_await answer_of(std::move(sent));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return sftp_wire::attributes_of((*answer)->reply);
}

asio::awaitable<SftpResult<std::string>> SftpClient::resolved(Sent sent) {
  auto answer = co_await answer_of(std::move(sent));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return path_of((*answer)->reply);
}

asio::awaitable<SftpResult<std::optional<std::string>>> SftpClient::data(Sent sent, std::uint32_t length) {
  auto answer = co_await answer_of(std::move(sent));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return sftp_wire::data_of((*answer)->reply, length);
}

asio::awaitable<SftpResult<std::string>> SftpClient::handle(Sent sent) {
  auto answer = co_await answer_of(std::move(sent));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return sftp_wire::handle_of((*answer)->reply);
}

}  // namespace qor
