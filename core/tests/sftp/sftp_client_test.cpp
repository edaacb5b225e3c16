// The SFTP client against OpenSSH's internal-sftp: what the server offers
// is recorded, its limits hold before anything is sent, many requests are
// in flight at once on one channel (those queued while the connection's
// owner is busy go out together, not a packet each), a request the server leaves unanswered
// fails at its time-out (on the test's clock) without holding up the others,
// and one whose reply waits behind others on a slow link does not. A server
// that never ends a folder's listing is cut off at the entry cap, or at the
// time limit when it sends its names slowly; a listing sends its requests
// without waiting for each answer in turn.

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <future>
#include <vector>

#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_file_stream.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "ssh/session_core.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/hostile_sftp.hpp"
#include "support/keyed_sshd.hpp"
#include "support/process.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

class SftpClientTest : public KeyedSshdTest<SshEnv> {
 protected:
  SftpLink open(const ConnectSpec& target) {
    auto link = env.run(sftp_start_channel(env.pool, target, env.context));
    EXPECT_TRUE(link) << (link ? "" : link.error().message());
    return link ? std::move(*link) : SftpLink();
  }
};

TEST_F(SftpClientTest, RecordsTheServersExtensionsAndHoldsItsLimits) {
  SftpLink link = open(spec);
  ASSERT_TRUE(link.client);
  const SftpCapabilities& caps = link.client->capabilities();
  EXPECT_TRUE(caps.fsync);
  EXPECT_TRUE(caps.hardlink);
  EXPECT_TRUE(caps.statvfs);  // OpenSSH lists it with version "2"
  EXPECT_TRUE(caps.posix_rename);
  ASSERT_TRUE(caps.limits.max_packet_length);
  ASSERT_TRUE(caps.limits.max_write_length);

  // A request longer than the server's packet ceiling is never sent.
  const std::string long_path(static_cast<std::size_t>(*caps.limits.max_packet_length) + 10, 'a');
  auto refused = env.run(link.client->stat(long_path));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Limit exceeded: packet exceeds server limit");
  // The session goes on.
  EXPECT_TRUE(env.run(link.client->realpath(".")));
}

TEST_F(SftpClientTest, ManyRequestsInFlightEachGetTheirOwnReply) {
  SftpLink link = open(spec);
  ASSERT_TRUE(link.client);
  const auto home = env.run(link.client->realpath("."));
  ASSERT_TRUE(home);
  std::vector<std::future<SftpResult<SftpAttributes>>> waiting;
  for (int i = 0; i < 64; ++i) {
    // Every other one is missing, so a mixed-up reply shows.
    const std::string path = i % 2 == 0 ? *home : *home + "/missing-" + std::to_string(i);
    waiting.push_back(env.start(link.client->stat(path)));
  }
  for (int i = 0; i < 64; ++i) {
    auto got = waiting[i].get();
    if (i % 2 == 0) {
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(*got->permissions & 0xF000, 0x4000u) << i;
    } else {
      ASSERT_FALSE(got) << i;
      EXPECT_EQ(got.error().status, kSftpNoSuchFile) << i;
    }
  }
}

TEST_F(SftpClientTest, AWriteFramedInPlaceSendsOnlyTheRequestAndItsData) {
  SftpLink link = open(spec);
  ASSERT_TRUE(link.client);
  const std::string path = (sshd->home() / "framed.bin").string();
  auto handle = env.run(link.client->open(path, kSftpWrite | kSftpCreate));
  ASSERT_TRUE(handle);
  const std::size_t room = SftpClient::write_room(*handle);
  // Bytes ahead of the room and after the data are never sent; each case
  // writes "data" at offset 4, over what the one before wrote.
  struct Case {
    std::string buffer;
    std::size_t at;
  };
  for (const Case& c : {Case{std::string(room, 'x') + "datatail", room}, Case{std::string(room + 7, 'x') + "data", room + 7}}) {
    auto written = env.run(link.client->write_in_place(*handle, 4, c.buffer, c.at, 4));
    ASSERT_TRUE(written) << written.error().message();
  }
  // Too little room in front is refused before anything is sent.
  auto cramped = env.run(link.client->write_in_place(*handle, 0, std::string(room - 1, 'x') + "data", room - 1, 4));
  ASSERT_FALSE(cramped);
  EXPECT_EQ(cramped.error().kind, SftpError::Kind::Protocol);
  ASSERT_TRUE(env.run(link.client->write(*handle, 0, "head")));
  ASSERT_TRUE(env.run(link.client->close(*handle)));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "headdata");
}

// Several files' last writes, times and closes, all sent before any answer
// is awaited, as a copy of many small files sends them. Each file's
// requests are handled in the order they went (the times set after the
// write stay), and each answer is its own request's, also when they are
// awaited in another order and some fail.
asio::awaitable<std::vector<std::string>> sent_together(std::shared_ptr<SftpClient> client,
                                                        std::vector<std::string> paths) {
  struct File {
    std::vector<SftpClient::Sent> sent;
    std::vector<std::string> failed;
  };
  std::vector<File> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The third file's handle is one the server never gave.
    std::string handle = "not a handle";
    if (i != 2) {
      auto opened = co_await client->open(paths[i], kSftpWrite | kSftpCreate | kSftpTruncate);
      if (!opened) co_return std::vector<std::string>{"open: " + opened.error().message()};
      handle = *opened;
    }
    const std::string data = "file " + std::to_string(i);
    std::string buffer(SftpClient::write_room(handle), '\0');
    buffer += data;
    auto write = co_await client->send_write_in_place(handle, 0, buffer, SftpClient::write_room(handle), data.size());
    SftpAttributes times;
    times.atime = times.mtime = static_cast<std::uint32_t>(1400000000 + i);
    // The fifth file's times go to a name where nothing is. (Named first:
    // g++ 12 destroys a temporary inside co_await twice.)
    const std::string times_of = i == 4 ? paths[i] + ".missing" : paths[i];
    auto setstat = co_await client->send_setstat(times_of, times);
    auto close = co_await client->send_close(handle);
    if (!write || !setstat || !close) co_return std::vector<std::string>{"a request could not be sent"};
    files[i].sent.push_back(std::move(*write));
    files[i].sent.push_back(std::move(*setstat));
    files[i].sent.push_back(std::move(*close));
  }
  // A request whose answer nobody takes does not disturb the others.
  const std::string nobody = paths[0] + ".nobody";
  (void)co_await client->send_setstat(nobody, SftpAttributes{});
  std::vector<std::string> outcomes(paths.size());
  for (std::size_t i = paths.size(); i-- > 0;) {
    for (auto& sent : files[i].sent) {
      auto status = co_await client->status(std::move(sent));
      outcomes[i] += status ? "ok " : std::to_string(status.error().status) + " ";
    }
  }
  co_return outcomes;
}

TEST_F(SftpClientTest, RequestsSentTogetherAreHandledInOrderEachWithItsOwnAnswer) {
  SftpLink link = open(spec);
  ASSERT_TRUE(link.client);
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back((sshd->home() / ("together-" + std::to_string(i))).string());
  auto outcomes = env.run(sent_together(link.client, paths));
  const std::string failure = std::to_string(kSftpFailure) + " ";
  const std::string missing = std::to_string(kSftpNoSuchFile) + " ";
  // write, times, close. The third file is never made: its write on the
  // bogus handle fails, and so do its times and its close (OpenSSH calls
  // an unknown handle missing); the fifth's times go to a missing name.
  const std::vector<std::string> expected{"ok ok ok ", "ok ok ok ", failure + missing + missing, "ok ok ok ",
                                          "ok " + missing + "ok ", "ok ok ok "};
  EXPECT_EQ(outcomes, expected);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i == 2) continue;
    SCOPED_TRACE(paths[i]);
    std::ifstream in(paths[i], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "file " + std::to_string(i));
    struct stat st {};
    ASSERT_EQ(::stat(paths[i].c_str(), &st), 0);
    if (i != 4) {
      EXPECT_EQ(st.st_mtime, 1400000000 + static_cast<std::time_t>(i));
    }
  }
  // The session goes on.
  EXPECT_TRUE(env.run(link.client->realpath(".")));
}

// Many stats sent one after another while the connection's owner is busy
// elsewhere: `queued` is set once all are sent, then every answer is taken.
asio::awaitable<std::vector<bool>> stats_queued_together(std::shared_ptr<SftpClient> client, std::string home,
                                                         int count, std::promise<void>& queued) {
  std::vector<SftpClient::Sent> sent;
  for (int i = 0; i < count; ++i) {
    // Every third one is missing, so a mixed-up answer shows.
    const std::string path = i % 3 == 0 ? home + "/missing-" + std::to_string(i) : home;
    auto one = co_await client->send_stat(path);
    if (!one) break;
    sent.push_back(std::move(*one));
  }
  queued.set_value();
  std::vector<bool> found;
  for (auto& one : sent) {
    auto attributes = co_await client->attributes(std::move(one));
    found.push_back(attributes.has_value());
  }
  co_return found;
}

// Holds the connection's owner up (for at most 10 s) until released.
class HeldOwner {
 public:
  explicit HeldOwner(const std::shared_ptr<SessionCore>& core) {
    std::shared_future<void> released = release_.get_future().share();
    asio::post(core->strand(), [released] { released.wait_for(10s); });
  }
  ~HeldOwner() { release(); }
  void release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  bool done_ = false;
};

// Every SSH packet costs at least its length, padding length, four bytes of
// padding and a 16-byte tag, and each channel data message inside one its
// type, channel and length: what the client sends beyond the SFTP requests
// themselves shows how many packets carried them.
constexpr std::uint64_t kLeastPacketCost = 4 + 1 + 4 + 16 + 9;

TEST_F(SftpClientTest, RequestsQueuedWhileTheOwnerIsBusyGoOutTogetherEachWithItsOwnAnswer) {
  SftpLink link = open(relayed_spec());
  ASSERT_TRUE(link.client);
  const auto home = env.run(link.client->realpath("."));
  ASSERT_TRUE(home);
  const std::shared_ptr<SessionCore> core = link.lease.connection()->handle().core();
  const std::uint64_t before = relay->bytes(TcpRelay::Direction::to_server);
  // The owner is held up until every request has been handed to the client.
  HeldOwner held(core);
  std::promise<void> queued;
  auto queued_future = queued.get_future();
  constexpr int kCount = 64;
  auto outcome = env.start(stats_queued_together(link.client, *home, kCount, queued));
  const bool all_queued = queued_future.wait_for(5s) == std::future_status::ready;
  held.release();
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const auto found = outcome.get();
  EXPECT_TRUE(all_queued) << "a send waited for the owner";
  ASSERT_EQ(found.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(found[i], i % 3 != 0) << i;
  // 64 small requests fit in a packet or two, not one packet each: the
  // bytes beyond the requests' own (length, type, id, path) are far fewer
  // than even 16 packets would cost.
  std::uint64_t requests = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string path = i % 3 == 0 ? *home + "/missing-" + std::to_string(i) : *home;
    requests += 4 + 1 + 4 + 4 + path.size();
  }
  const std::uint64_t sent = relay->bytes(TcpRelay::Direction::to_server) - before;
  ASSERT_GE(sent, requests);
  EXPECT_LT(sent - requests, 16 * kLeastPacketCost) << sent << " bytes for " << requests << " of requests";
}

// Writes over one another at offset 0, each bigger than the last, the
// largest too big to be joined with the others, then the close, all queued
// before any answer is awaited.
asio::awaitable<std::string> overwrites_queued_together(std::shared_ptr<SftpClient> client, std::string handle,
                                                        std::promise<void>& queued) {
  const std::size_t room = SftpClient::write_room(handle);
  std::vector<SftpClient::Sent> sent;
  for (const auto& [fill, length] : {std::pair{'a', 1000}, std::pair{'b', 2000}, std::pair{'c', 200 * 1024}}) {
    std::string buffer(room, '\0');
    buffer.append(static_cast<std::size_t>(length), fill);
    auto write = co_await client->send_write_in_place(handle, 0, std::move(buffer), room, static_cast<std::size_t>(length));
    if (!write) break;
    sent.push_back(std::move(*write));
  }
  auto close = co_await client->send_close(handle);
  queued.set_value();
  if (!close || sent.size() != 3) co_return "a request could not be sent";
  sent.push_back(std::move(*close));
  std::string outcome;
  for (auto& one : sent) {
    auto status = co_await client->status(std::move(one));
    outcome += status ? "ok " : status.error().message() + " ";
  }
  co_return outcome;
}

TEST_F(SftpClientTest, RequestsQueuedTogetherGoOutInTheirOrderWhateverTheirSize) {
  SftpLink link = open(spec);
  ASSERT_TRUE(link.client);
  const std::string path = (sshd->home() / "overwritten.bin").string();
  auto handle = env.run(link.client->open(path, kSftpWrite | kSftpCreate | kSftpTruncate));
  ASSERT_TRUE(handle);
  std::promise<void> queued;
  auto queued_future = queued.get_future();
  HeldOwner held(link.lease.connection()->handle().core());
  auto outcome = env.start(overwrites_queued_together(link.client, *handle, queued));
  (void)queued_future.wait_for(5s);
  held.release();
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "ok ok ok ok ");
  std::ifstream in(path, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(content.size(), 200u * 1024);
  EXPECT_EQ(content.find_first_not_of('c'), std::string::npos) << "an earlier write landed last";
}

TEST_F(SftpClientTest, AnUnansweredRequestTimesOutAndLaterOnesFailAfterTheChannelEnds) {
  const ConnectSpec through = relayed_spec();
  SftpLink link = open(through);
  ASSERT_TRUE(link.client);
  relay->stall(true);
  auto pending = env.start(link.client->realpath("."));
  // The time-out counts on the test's clock: nothing before it comes.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  env.manual->advance(SftpClient::kRequestTimeout + 1s);
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  auto timed_out = pending.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, SftpError::Kind::TimedOut);
  EXPECT_EQ(timed_out.error().message(), "the server did not answer in time");

  relay->stall(false);
  relay->cut();
  EXPECT_TRUE(wait_until([&] { return link.client->closed(); }, 60s));
  auto after = env.run(link.client->realpath("."));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, SftpError::Kind::Io);
  EXPECT_FALSE(link.alive());
}

// A stat whose request is on the channel, so its limit has begun, when
// `on_wire` is set; then its answer.
asio::awaitable<SftpResult<SftpAttributes>> stat_once_sent(std::shared_ptr<SftpClient> client, std::string path,
                                                           std::promise<void>& on_wire) {
  auto sent = co_await client->send_stat(std::move(path));
  on_wire.set_value();
  if (!sent) co_return tl::unexpected(std::move(sent.error()));
  co_return co_await client->attributes(std::move(*sent));
}

TEST_F(SftpClientTest, EachRequestOnASilentServerGetsItsWholeLimitFromWhenItWasSent) {
  const ConnectSpec through = relayed_spec();
  SftpLink link = open(through);
  ASSERT_TRUE(link.client);
  relay->stall(true);
  const std::string path = sshd->home().string();
  std::promise<void> first_on_wire;
  auto first = env.start(stat_once_sent(link.client, path, first_on_wire));
  ASSERT_EQ(first_on_wire.get_future().wait_for(60s), std::future_status::ready);
  env.manual->advance(SftpClient::kRequestTimeout - 10s);
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  std::promise<void> second_on_wire;
  auto second = env.start(stat_once_sent(link.client, path, second_on_wire));
  ASSERT_EQ(second_on_wire.get_future().wait_for(60s), std::future_status::ready);

  // Past the first one's limit only: it fails, the later one keeps waiting.
  env.manual->advance(11s);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  auto first_outcome = first.get();
  ASSERT_FALSE(first_outcome);
  EXPECT_EQ(first_outcome.error().kind, SftpError::Kind::TimedOut);
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);

  env.manual->advance(20s);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  auto second_outcome = second.get();
  ASSERT_FALSE(second_outcome);
  EXPECT_EQ(second_outcome.error().kind, SftpError::Kind::TimedOut);
  EXPECT_FALSE(link.client->closed());
}

TEST_F(SftpClientTest, ARequestWaitingBehindRepliesOnASlowLinkWaitsAsLongAsTheServerAnswers) {
  const std::string bytes(2 << 20, 'r');
  const std::string path = (sshd->home() / "slow.bin").string();
  std::ofstream(path, std::ios::binary) << bytes;
  const ConnectSpec through = relayed_spec();
  SftpLink link = open(through);
  ASSERT_TRUE(link.client);
  auto handle = env.run(link.client->open(path, kSftpRead));
  ASSERT_TRUE(handle);

  // Two mebibytes of replies at one mebibyte a second, then one more
  // request: its reply comes some twenty seconds of the test's clock after
  // it was sent, while bytes arrive all along.
  relay->set_rate(TcpRelay::Direction::to_client, 1 << 20);
  const std::uint32_t block = sftp_read_block(*link.client);
  std::vector<std::future<SftpResult<std::optional<std::string>>>> reads;
  for (std::uint64_t at = 0; at < bytes.size(); at += block) reads.push_back(env.start(link.client->read(*handle, at, block)));
  auto last = env.start(link.client->realpath("."));
  for (int step = 0; step < 300 && last.wait_for(100ms) == std::future_status::timeout; ++step) {
    env.manual->advance(1s);
  }
  ASSERT_EQ(last.wait_for(60s), std::future_status::ready);
  auto home = last.get();
  ASSERT_TRUE(home) << home.error().message();
  std::size_t total = 0;
  for (auto& read : reads) {
    auto got = read.get();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(*got);
    total += (*got)->size();
  }
  EXPECT_EQ(total, bytes.size());
}

TEST_F(SftpClientTest, ASecondSessionGoesToAnotherConnectionWhenTheServerAllowsOneSessionEach) {
  auto limited = start_keyed_sshd({.extra_config = {"MaxSessions 1"}});
  ASSERT_TRUE(limited) << limited.error();
  env.trust(limited->endpoint());
  const ConnectSpec target = spec_for(limited->endpoint(), "limited");
  SftpLink first = open(target);
  SftpLink second = open(target);
  ASSERT_TRUE(first.client && second.client);
  EXPECT_NE(first.lease.connection(), second.lease.connection());
  EXPECT_TRUE(env.run(first.client->realpath(".")));
  EXPECT_TRUE(env.run(second.client->realpath(".")));
}

TEST_F(SftpClientTest, AListingThatNeverEndsFailsAtTheEntryCapOrTheTimeLimit) {
  struct Case {
    HostileMode listing;
    std::string error;
  };
  const Case cases[] = {
      {HostileMode::endless, "Limit exceeded: the folder has more than 100000 entries"},
      {HostileMode::drip, "Limit exceeded: the folder was still being listed after 120 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto hostile = HostileSftp::make(c.listing);
    ASSERT_TRUE(hostile) << hostile.error();
    auto server = start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
    ASSERT_TRUE(server) << server.error();
    env.trust(server->endpoint());
    SftpLink link = open(spec_for(server->endpoint(), "hostile"));
    ASSERT_TRUE(link.client);
    auto home = env.run(link.client->realpath("."));
    ASSERT_TRUE(home);
    auto listing = env.start(link.client->read_dir(*home));
    // The drip's names keep coming, so the test's clock can run on in steps
    // without any one request waiting past its own time-out.
    for (int step = 0; step < 200 && listing.wait_for(50ms) == std::future_status::timeout; ++step) {
      if (c.listing == HostileMode::drip) env.manual->advance(1s);
    }
    ASSERT_EQ(listing.wait_for(60s), std::future_status::ready);
    auto got = listing.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, SftpError::Kind::Limit);
    EXPECT_EQ(got.error().message(), c.error);
    // The folder's handle was closed and the session goes on.
    EXPECT_TRUE(env.run(link.client->realpath(".")));
  }
}

// A server's status message of 3 MiB reaches the error cut to a sentence's
// length, between two characters, with an ellipsis; the session goes on.
TEST_F(SftpClientTest, AStatusMessageOfMegabytesIsCutInTheError) {
  auto hostile = HostileSftp::make(HostileMode::loud_status);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  env.trust(server->endpoint());
  SftpLink link = open(spec_for(server->endpoint(), "hostile"));
  ASSERT_TRUE(link.client);
  FsOps ops(*env.blocking);
  const std::string path = server->home().string() + "/loud.txt";
  auto stated = env.run(ops.stat(ResolvedEndpoint{link.client}, path));
  ASSERT_FALSE(stated);
  // "ab" and 509 two-byte characters fill 1020 bytes: the 510th would end
  // past the room left for the ellipsis.
  std::string cut = "ab";
  for (int i = 0; i < 509; ++i) cut += "\u00e9";
  EXPECT_EQ(stated.error().message(), path + ": " + cut + "\u2026");
  EXPECT_TRUE(env.run(link.client->realpath(".")));
}

// A folder is listed without a round trip per step: the folder is opened
// beside the question of its full name, and the READDIRs for a large one
// are out together. The server holds each answer until the next request
// has come, and fails it if it never does.
TEST_F(SftpClientTest, AListingOpensTheFolderBesideItsRealpathAndKeepsReaddirsInFlight) {
  auto hostile = HostileSftp::make(HostileMode::held_listing);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  env.trust(server->endpoint());
  // Three batches' worth, so the listing's order across them shows too.
  const auto folder = server->home() / "held";
  std::filesystem::create_directory(folder);
  std::vector<std::string> made;
  for (int i = 0; i < 250; ++i) {
    made.push_back("f" + std::to_string(i));
    std::ofstream(folder / made.back()) << i;
  }
  SftpLink link = open(spec_for(server->endpoint(), "hostile"));
  ASSERT_TRUE(link.client);
  FsOps ops(*env.blocking);
  auto listing = env.run(ops.list_dir(ResolvedEndpoint{link.client}, folder.string()));
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, folder.string());
  std::vector<std::string> names;
  for (const FsEntry& entry : listing->entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.path, (folder / entry.name).string());
  }
  std::sort(names.begin(), names.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(names, made);
  // The answers sent past the end and the folder's close left the session
  // as it was.
  auto again = env.run(ops.list_dir(ResolvedEndpoint{link.client}, folder.string()));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->entries.size(), made.size());
}

// A delete on a host is judged by what the path names, a relative one
// from the home folder: the top level, the home folder and the folders
// holding it are refused however they are spelt.
TEST(RemoteDeleteRefusal, TheTopLevelAndTheHomeAreRefusedHoweverSpelt) {
  const std::string top = "the top level cannot be deleted";
  const std::string home = "the home folder cannot be deleted";
  const std::string holds = "it holds the home folder, which cannot be deleted";
  struct Case {
    std::string path;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"/", top},          {"//", top},           {"/./", top},           {"/a/..", top},
      {"/home/bo/../..", top}, {"/home/bo/../../", top}, {"a/../../../..", top}, {"../../..", top},
      {"/home/bo", home},  {"/home/bo/", home},   {"/home/bo/t/..", home}, {"//home//bo/.", home},
      {"", home},          {".", home},           {"t/..", home},         {"/home", holds},
      {"..", holds},       {"a/../..", holds},    {"/home/./", holds},
      {"/home/bo/t", std::nullopt}, {"/home/bo/t/x/..", std::nullopt}, {"t", std::nullopt},
      {"/home/bob", std::nullopt},  {"/home/b", std::nullopt},          {"/srv", std::nullopt},
      {"../bo/t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.path + '"');
    const auto refused = delete_refusal(c.path, path_reach(lexical_path(c.path), "/home/bo"));
    ASSERT_EQ(refused.has_value(), c.why.has_value()) << (refused ? refused->message() : "not refused");
    if (refused) {
      EXPECT_EQ(refused->message(), c.path + ": " + *c.why);
    }
  }
}

}  // namespace
}  // namespace qor::test
