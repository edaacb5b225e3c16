#include "qor/transfer/copy_channels.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <utility>

#include "qor/runtime/oneshot.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

// Both windows are 2 MiB, but a download's is ours, and libssh gives it
// back only once half of it is read: against OpenSSH's server a download
// channel carries about 1 MiB per round trip, an upload channel nearly 2.
// So a download takes more channels; one long enough to repay opening them
// takes two more where the connection has room for them.
constexpr std::size_t kExtraReadChannels = 6;
constexpr std::uint64_t kMoreReadChannelsFrom = 128ull << 20;
constexpr std::size_t kMostExtraReadChannels = 8;
constexpr std::size_t kExtraWriteChannels = 3;

using Started = OneShot<tl::expected<SftpLink, CoreError>>;

// A free function, not a lambda: the spawned frame owns its arguments.
asio::awaitable<void> start_channel(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext ssh,
                                    Clock::duration request_timeout, Started::Sender out) {
  auto link = co_await sftp_start_channel(std::move(pool), std::move(spec), std::move(ssh), request_timeout);
  out.send(std::move(link));
}

}  // namespace

ChannelWant channels_wanted(std::uint64_t size, std::uint64_t offset, bool source_local, bool target_local) {
  ChannelWant want;
  if (size < offset || size - offset < kSpreadFrom) return want;
  if (!source_local) {
    want.reads = true;
    want.fewest = kExtraReadChannels;
    want.most = size - offset >= kMoreReadChannelsFrom ? kMostExtraReadChannels : kExtraReadChannels;
  } else if (!target_local) {
    want.fewest = want.most = kExtraWriteChannels;
  }
  return want;
}

std::size_t channels_to_open(ConnectionPool& pool, const std::string& pool_key, std::size_t fewest, std::size_t most) {
  std::size_t held = 0;
  for (const auto& connection : pool.connections(pool_key)) {
    if (connection->full()) continue;
    held = connection->leases();
    break;
  }
  const std::size_t room = held + 1 < kSessionsPerConnection ? kSessionsPerConnection - held - 1 : 0;
  return std::max(fewest, std::min(most, room));
}

asio::awaitable<std::vector<SftpLink>> open_copy_channels(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec,
                                                          SshContext ssh, std::size_t fewest, std::size_t most,
                                                          Clock::duration request_timeout) {
  std::vector<SftpLink> out;
  if (!pool) co_return out;
  const std::size_t count = channels_to_open(*pool, spec.pool_key, fewest, most);
  std::vector<Started::Receiver> started;
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < count; ++i) {
    auto [sender, receiver] = Started::channel();
    started.push_back(std::move(receiver));
    asio::co_spawn(executor, start_channel(pool, spec, ssh, request_timeout, std::move(sender)), asio::detached);
  }
  for (auto& receiver : started) {
    auto link = co_await receiver.recv();
    if (link && *link) out.push_back(std::move(**link));
  }
  co_return out;
}

}  // namespace qor
