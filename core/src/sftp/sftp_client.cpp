#include "qor/sftp/sftp_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qor/keys/byte_reader.hpp"
#include "qor/runtime/detail/race.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {
namespace {

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrTimes = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// Nothing a server sends is larger: read replies carry at most what was
// asked for (we never ask for more than 255 KiB), and folder batches are
// far below this.
constexpr std::uint32_t kMaxIncomingPacket = 4u << 20;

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
    if (a.size) flags |= kAttrSize;
    if (a.uid || a.gid) flags |= kAttrUidGid;
    if (a.permissions) flags |= kAttrPermissions;
    if (a.atime || a.mtime) flags |= kAttrTimes;
    u32(flags);
    if (a.size) u64(*a.size);
    if (flags & kAttrUidGid) {
      u32(a.uid.value_or(0));
      u32(a.gid.value_or(0));
    }
    if (a.permissions) u32(*a.permissions);
    if (flags & kAttrTimes) {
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

std::optional<SftpAttributes> read_attributes(ByteReader& in) {
  SftpAttributes a;
  auto flags = in.u32();
  if (!flags) return std::nullopt;
  if (*flags & kAttrSize) a.size = in.u64();
  if (*flags & kAttrUidGid) {
    a.uid = in.u32();
    a.gid = in.u32();
  }
  if (*flags & kAttrPermissions) a.permissions = in.u32();
  if (*flags & kAttrTimes) {
    a.atime = in.u32();
    a.mtime = in.u32();
  }
  if (*flags & kAttrExtended) {
    auto count = in.u32();
    for (std::uint32_t i = 0; count && i < *count && !in.failed(); ++i) {
      in.string();
      in.string();
    }
  }
  if (in.failed()) return std::nullopt;
  return a;
}

SftpError malformed() { return SftpError::protocol("malformed reply"); }

// A reply: its type and what follows the request id.
struct Reply {
  std::uint8_t type = 0;
  std::string body;
};

SftpResult<void> status_of(const Reply& reply) {
  if (reply.type != kStatus) return tl::unexpected(SftpError::unexpected_packet());
  ByteReader in(reply.body);
  auto code = in.u32();
  if (!code) return tl::unexpected(malformed());
  if (*code == kSftpOk) return {};
  // Version 3 servers may leave the message and language out.
  std::string message;
  if (!in.at_end()) {
    if (auto text = in.text()) message = *text;
  }
  return tl::unexpected(SftpError::of_status(*code, std::move(message)));
}

template <class T>
tl::unexpected<SftpError> failure_of(const Reply& reply) {
  auto status = status_of(reply);
  if (status) return tl::unexpected(SftpError::unexpected_packet());
  return tl::unexpected(std::move(status.error()));
}

}  // namespace

std::string SftpError::message() const {
  switch (kind) {
    case Kind::Status:
      return text;
    case Kind::TimedOut:
      return "the server did not answer in time";
    case Kind::Io:
      return "I/O: " + text;
    case Kind::Limit:
      return "Limit exceeded: " + text;
    case Kind::Unexpected:
      return "Unexpected packet";
    case Kind::Protocol:
      return text;
  }
  return text;
}

struct SftpClient::Impl : std::enable_shared_from_this<SftpClient::Impl> {
  using Waiter = OneShot<SftpResult<Reply>>;

  Channel channel;
  asio::any_io_executor executor;
  std::shared_ptr<Clock> clock;
  Clock::duration timeout;
  SftpCapabilities capabilities;
  std::vector<std::pair<std::string, std::string>> extensions;
  Semaphore write_lock{1};
  Notify stop;

  // When the reader last got bytes from the server, on `clock`.
  std::atomic<Clock::duration::rep> heard_at{0};

  std::mutex mutex;
  std::uint32_t next_id = 1;
  std::unordered_map<std::uint32_t, Waiter::Sender> pending;
  bool ended = false;
  std::string end_reason;

  // Reader only.
  std::string inbox;

  bool is_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }

  void end(std::string reason) {
    std::unordered_map<std::uint32_t, Waiter::Sender> waiting;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      end_reason = reason;
      waiting.swap(pending);
    }
    for (auto& [id, sender] : waiting) sender.send(tl::unexpected(SftpError::io(reason)));
    stop.notify_one();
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
  asio::awaitable<SftpResult<Reply>> request(PacketWriter writer) {
    return request_at(writer.finish(), 0);
  }

  // The same for a request framed at `start` in `packet` (length, type,
  // and a place for the id), the bytes before it unused.
  asio::awaitable<SftpResult<Reply>> request_at(std::string packet, std::size_t start) {
    const auto& limit = capabilities.limits.max_packet_length;
    if (limit && packet.size() - start - 4 > *limit)
      co_return tl::unexpected(SftpError::limit("packet exceeds server limit"));
    auto [sender, receiver] = Waiter::channel();
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex);
      if (ended) co_return tl::unexpected(SftpError::io(end_reason));
      id = next_id++;
      pending.emplace(id, std::move(sender));
    }
    for (int i = 0; i < 4; ++i) packet[start + 5 + i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    auto deadline = clock->now() + timeout;
    auto sent = co_await send(std::move(packet), start);
    if (!sent) {
      forget(id);
      co_return tl::unexpected(std::move(sent.error()));
    }
    // Replies come in turn: on a slow link one may wait behind megabytes of
    // earlier reads while the server answers all along. So the limit runs
    // from the request or from the last bytes the server sent, whichever
    // is later; only a server silent for the whole limit fails it.
    for (;;) {
      auto outcome = co_await with_deadline(*clock, deadline, receiver.recv());
      if (outcome) {
        if (!*outcome) co_return tl::unexpected(SftpError::io(reason()));
        co_return std::move(**outcome);
      }
      const auto heard = Clock::time_point(Clock::duration(heard_at.load(std::memory_order_relaxed)));
      if (heard + timeout <= deadline) break;
      deadline = heard + timeout;
    }
    forget(id);
    co_return tl::unexpected(SftpError::timed_out());
  }

  void note_heard() {
    heard_at.store(clock->now().time_since_epoch().count(), std::memory_order_relaxed);
  }

  std::string reason() {
    std::lock_guard lock(mutex);
    return end_reason.empty() ? std::string("the client has ended") : end_reason;
  }

  void forget(std::uint32_t id) {
    std::lock_guard lock(mutex);
    pending.erase(id);
  }

  void deliver(std::uint32_t id, Reply reply) {
    std::optional<Waiter::Sender> sender;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // timed out meanwhile
      sender.emplace(std::move(it->second));
      pending.erase(it);
    }
    sender->send(std::move(reply));
  }

  // One packet out of the inbox, if a whole one is there.
  SftpResult<std::optional<std::string>> take_packet() {
    if (inbox.size() < 4) return std::optional<std::string>();
    ByteReader in(std::string_view(inbox).substr(0, 4));
    const std::uint32_t length = *in.u32();
    if (length == 0 || length > kMaxIncomingPacket)
      return tl::unexpected(SftpError::protocol("the server sent a packet of " + std::to_string(length) + " bytes"));
    if (inbox.size() < 4 + std::size_t{length}) return std::optional<std::string>();
    std::string packet = inbox.substr(4, length);
    inbox.erase(0, 4 + std::size_t{length});
    return std::optional<std::string>(std::move(packet));
  }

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
      auto stopped = self->stop.notified(asio::use_awaitable);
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
      for (;;) {
        auto packet = self->take_packet();
        if (!packet) {
          self->end(packet.error().message());
          co_return;
        }
        if (!*packet) break;
        ByteReader in(**packet);
        auto type = in.u8();
        auto id = in.u32();
        if (!type || !id) {
          self->end("malformed reply");
          co_return;
        }
        Reply reply{*type, std::string(reinterpret_cast<const char*>(in.rest().data()), in.rest().size())};
        self->deliver(*id, std::move(reply));
      }
    }
  }

  asio::awaitable<SftpResult<void>> handshake() {
    PacketWriter init(kInit);
    init.u32(3);
    auto exchange = [this, packet = init.finish()]() mutable -> asio::awaitable<SftpResult<std::string>> {
      auto sent = co_await send(std::move(packet));
      if (!sent) co_return tl::unexpected(std::move(sent.error()));
      co_return co_await read_packet();
    };
    auto outcome = co_await with_timeout(*clock, timeout, exchange());
    if (!outcome) co_return tl::unexpected(SftpError::timed_out());
    if (!*outcome) co_return tl::unexpected(std::move(outcome->error()));
    ByteReader in(**outcome);
    auto type = in.u8();
    auto version = in.u32();
    if (!type || *type != kVersion || !version) co_return tl::unexpected(SftpError::unexpected_packet());
    if (*version < 3) co_return tl::unexpected(SftpError::protocol("the server speaks SFTP version " + std::to_string(*version)));
    while (!in.at_end()) {
      auto name = in.text();
      auto data = in.text();
      if (!name || !data) co_return tl::unexpected(malformed());
      extensions.emplace_back(*name, *data);
    }
    bool limits = false;
    for (const auto& [name, data] : extensions) {
      if (name == "hardlink@openssh.com") capabilities.hardlink = data == "1";
      if (name == "fsync@openssh.com") capabilities.fsync = data == "1";
      if (name == "statvfs@openssh.com") capabilities.statvfs = data == "2";
      if (name == "expand-path@openssh.com") capabilities.expand_path = data == "1";
      if (name == "limits@openssh.com" && data == "1") limits = true;
    }
    if (limits) return_limits_pending = true;
    co_return SftpResult<void>();
  }

  bool return_limits_pending = false;

  asio::awaitable<SftpResult<void>> ask_limits() {
    PacketWriter w(kExtended);
    w.u32(0);
    w.string("limits@openssh.com");
    auto reply = co_await request(std::move(w));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    if (reply->type != kExtendedReply) co_return failure_of<void>(*reply);
    ByteReader in(reply->body);
    std::array<std::optional<std::uint64_t>, 4> values;
    for (auto& value : values) {
      auto v = in.u64();
      if (!v) co_return tl::unexpected(malformed());
      if (*v != 0) value = *v;
    }
    capabilities.limits = {values[0], values[1], values[2], values[3]};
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
  asio::co_spawn(executor, Impl::read_loop(impl), asio::detached);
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

SftpResult<SftpAttributes> attributes_of(const Reply& reply) {
  if (reply.type != kAttrs) return failure_of<SftpAttributes>(reply);
  ByteReader in(reply.body);
  auto attributes = read_attributes(in);
  if (!attributes) return tl::unexpected(malformed());
  return *attributes;
}

SftpResult<std::string> handle_of(const Reply& reply) {
  if (reply.type != kHandle) return failure_of<std::string>(reply);
  ByteReader in(reply.body);
  auto handle = in.text();
  if (!handle) return tl::unexpected(malformed());
  return std::string(*handle);
}

SftpResult<std::vector<SftpName>> names_of(const Reply& reply) {
  if (reply.type != kName) return failure_of<std::vector<SftpName>>(reply);
  ByteReader in(reply.body);
  auto count = in.u32();
  if (!count) return tl::unexpected(malformed());
  std::vector<SftpName> names;
  names.reserve(std::min<std::uint32_t>(*count, 4096));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = in.text();
    auto longname = in.text();
    if (!name || !longname) return tl::unexpected(malformed());
    auto attributes = read_attributes(in);
    if (!attributes) return tl::unexpected(malformed());
    names.push_back({std::string(*name), *attributes});
  }
  return names;
}

}  // namespace

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  PacketWriter request_1 = with_path(kRealpath, path);
  auto reply = co_await impl_->request(std::move(request_1));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  auto names = names_of(*reply);
  if (!names) co_return tl::unexpected(std::move(names.error()));
  if (names->empty()) co_return tl::unexpected(SftpError::protocol("the server's reply named no path"));
  co_return std::move(names->front().name);
}

asio::awaitable<SftpResult<SftpAttributes>> SftpClient::stat(std::string path) {
  PacketWriter request_2 = with_path(kStat, path);
  auto reply = co_await impl_->request(std::move(request_2));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return attributes_of(*reply);
}

asio::awaitable<SftpResult<SftpAttributes>> SftpClient::lstat(std::string path) {
  PacketWriter request_3 = with_path(kLstat, path);
  auto reply = co_await impl_->request(std::move(request_3));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return attributes_of(*reply);
}

asio::awaitable<SftpResult<std::vector<SftpName>>> SftpClient::read_dir(std::string path) {
  PacketWriter request_4 = with_path(kOpendir, path);
  auto opened = co_await impl_->request(std::move(request_4));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  auto handle = handle_of(*opened);
  if (!handle) co_return tl::unexpected(std::move(handle.error()));
  std::vector<SftpName> all;
  std::optional<SftpError> failed;
  for (;;) {
    PacketWriter request_5 = with_path(kReaddir, *handle);
    auto batch = co_await impl_->request(std::move(request_5));
    if (!batch) {
      failed = std::move(batch.error());
      break;
    }
    if (batch->type == kStatus) {
      auto status = status_of(*batch);
      if (!status && status.error().kind == SftpError::Kind::Status && status.error().status == kSftpEof) break;
      failed = status ? SftpError::unexpected_packet() : std::move(status.error());
      break;
    }
    auto names = names_of(*batch);
    if (!names) {
      failed = std::move(names.error());
      break;
    }
    for (auto& name : *names) all.push_back(std::move(name));
  }
  auto closed = co_await close(*handle);
  if (failed) co_return tl::unexpected(std::move(*failed));
  if (!closed) co_return tl::unexpected(std::move(closed.error()));
  co_return all;
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path) {
  PacketWriter w = with_path(kMkdir, path);
  w.attributes({});
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  PacketWriter request_6 = with_path(kRmdir, path);
  auto reply = co_await impl_->request(std::move(request_6));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  PacketWriter request_7 = with_path(kRemove, path);
  auto reply = co_await impl_->request(std::move(request_7));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
  PacketWriter w = with_path(kRename, from);
  w.string(to);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, SftpAttributes attributes) {
  PacketWriter w = with_path(kSetstat, path);
  w.attributes(attributes);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<std::string>> SftpClient::open(std::string path, std::uint32_t flags) {
  PacketWriter w = with_path(kOpen, path);
  w.u32(flags);
  w.attributes({});
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return handle_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::close(std::string handle) {
  PacketWriter request_8 = with_path(kClose, handle);
  auto reply = co_await impl_->request(std::move(request_8));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<std::optional<std::string>>> SftpClient::read(std::string handle, std::uint64_t offset,
                                                                         std::uint32_t length) {
  if (const auto& limit = impl_->capabilities.limits.max_read_length; limit && length > *limit)
    length = static_cast<std::uint32_t>(*limit);
  PacketWriter w = with_path(kRead, handle);
  w.u64(offset);
  w.u32(length);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  if (reply->type == kData) {
    ByteReader in(reply->body);
    auto data = in.text();
    if (!data || data->size() > length) co_return tl::unexpected(malformed());
    co_return std::optional<std::string>(std::string(*data));
  }
  auto status = status_of(*reply);
  if (!status && status.error().kind == SftpError::Kind::Status && status.error().status == kSftpEof)
    co_return std::optional<std::string>();
  if (status) co_return tl::unexpected(SftpError::unexpected_packet());
  co_return tl::unexpected(std::move(status.error()));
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

asio::awaitable<SftpResult<void>> SftpClient::write_in_place(std::string handle, std::uint64_t offset,
                                                             std::string buffer, std::size_t at, std::size_t length) {
  if (const auto& limit = impl_->capabilities.limits.max_write_length; limit && length > *limit)
    co_return tl::unexpected(SftpError::limit("write of " + std::to_string(length) + " bytes"));
  const std::size_t room = write_room(handle);
  if (at < room || at + length > buffer.size())
    co_return tl::unexpected(SftpError::protocol("no room to frame a write of " + std::to_string(length) + " bytes"));
  buffer.resize(at + length);
  // The header goes right before the data; the bytes ahead of it are not sent.
  PacketWriter header(kWrite);
  header.u32(0);  // the id, filled in when sent
  header.string(handle);
  header.u64(offset);
  header.u32(static_cast<std::uint32_t>(length));
  std::string framed = header.finish_before(length);
  const std::size_t start = at - framed.size();
  std::memcpy(buffer.data() + start, framed.data(), framed.size());
  auto reply = co_await impl_->request_at(std::move(buffer), start);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::flush(std::string handle) {
  if (!impl_->capabilities.fsync) co_return SftpResult<void>();
  PacketWriter w(kExtended);
  w.u32(0);
  w.string("fsync@openssh.com");
  w.string(handle);
  auto reply = co_await impl_->request(std::move(w));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return status_of(*reply);
}

}  // namespace qor
