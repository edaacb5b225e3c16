#include "shell/terminal_pump.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/byte_channel.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor::desktop {
namespace {

using namespace std::chrono_literals;

// The page's side of a channel as the pump sees it: it takes messages until
// the test makes it full (the page is behind) or closes it (the page is
// gone), and calls the writable callback when either changes, as the
// webview's channel does.
class PageChannel final : public ByteChannel {
 public:
  Send send_bytes(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (closed_) return Send::Closed;
    if (full_) {
      ++refused_;
      changed_.notify_all();
      return Send::Full;
    }
    messages_.emplace_back(bytes.begin(), bytes.end());
    senders_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    return Send::Sent;
  }
  Send send_json(std::string) override { return Send::Closed; }
  void on_writable(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    writable_ = std::move(callback);
  }
  bool closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  void set_full(bool full) {
    std::function<void()> writable;
    {
      std::lock_guard lock(mutex_);
      full_ = full;
      if (!full) writable = std::move(writable_);
    }
    if (writable) writable();
  }
  void close() {
    std::function<void()> writable;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      writable = std::move(writable_);
    }
    if (writable) writable();
  }

  // The messages so far, once there are `count` or 10 s have passed.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return messages_.size() >= count; });
    return texts();
  }
  // Once the pump has been refused `count` times in all.
  bool wait_refused(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return refused_ >= count; });
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return texts();
  }
  // The thread that sent each message.
  std::vector<std::thread::id> senders() {
    std::lock_guard lock(mutex_);
    return senders_;
  }

 private:
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages_) out.emplace_back(m.begin(), m.end());
    return out;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
  std::vector<std::thread::id> senders_;
  std::function<void()> writable_;
  std::size_t refused_ = 0;
  bool full_ = false;
  bool closed_ = false;
};

std::string as_reset(std::string_view replay) { return std::string(1, '\1') + std::string(replay); }
std::string as_data(std::string_view output) { return std::string(1, '\0') + std::string(output); }

OutputChunk chunk(std::string text) { return OutputChunk(std::move(text)); }

Resubscribe no_resubscribe() {
  return []() -> tl::expected<OutputFeed, CoreError> { return tl::unexpected(CoreError::locked()); };
}

class TerminalPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.start(); }
  void TearDown() override {
    runtime_.stop();
    runtime_.join();
  }

  std::future<PumpEnd> start(std::string replay, Broadcast<OutputChunk>::Receiver receiver,
                              Resubscribe resubscribe = no_resubscribe()) {
    OutputFeed feed{std::move(replay), std::move(receiver)};
    return runtime_.spawn(run_output_pump(std::move(feed), channel_, std::move(resubscribe), cancel_),
                          asio::use_future);
  }

  static PumpEnd ended(std::future<PumpEnd>& pump) {
    if (pump.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the pump did not end";
      return PumpEnd::Cancelled;
    }
    return pump.get();
  }

  Runtime runtime_{2};
  std::shared_ptr<PageChannel> channel_ = std::make_shared<PageChannel>();
  CancellationToken cancel_;
};

TEST_F(TerminalPumpTest, ReplayFirstThenEachChunkAsItComes) {
  struct Case {
    std::string replay;
    std::string expected_reset;
  };
  // A session without output yet still gets a reset: the single kind byte.
  for (const auto& c : {Case{"", std::string(1, '\1')}, Case{"$ ls\r\nfile\r\n$ ", "\1$ ls\r\nfile\r\n$ "}}) {
    auto channel = std::make_shared<PageChannel>();
    channel_ = channel;
    Broadcast<OutputChunk> output(4096);
    auto pump = start(c.replay, output.subscribe());
    EXPECT_EQ(channel->wait_for(1), std::vector<std::string>{c.expected_reset});
    // One chunk at a time, each sent as soon as it is there; bytes of any
    // value pass unchanged.
    const std::string binary("\0\1\xff\x1b[0m", 6);
    output.send(chunk("a"));
    EXPECT_EQ(channel->wait_for(2).back(), as_data("a"));
    output.send(chunk(binary));
    EXPECT_EQ(channel->wait_for(3).back(), as_data(binary));
    // The session's end ends the pump.
    output = Broadcast<OutputChunk>(1);
    EXPECT_EQ(ended(pump), PumpEnd::SessionEnded);
    EXPECT_EQ(channel->messages().size(), 3u);
  }
}

// Once the session names a home (its connection's owner), the pump moves
// there after a wait for output and sends what follows from the home's
// thread, nothing lost or repeated on the way. A chunk that is already
// queued when the pump looks is taken without a wait, so chunks go one at a
// time until one leaves from the home.
TEST_F(TerminalPumpTest, FollowsTheSessionsHomeWithoutLosingOutput) {
  asio::io_context home_context(1);
  auto guard = asio::make_work_guard(home_context);
  std::thread home_thread([&] { home_context.run(); });
  const auto home_id = home_thread.get_id();
  std::atomic<bool> named{false};
  Broadcast<OutputChunk> output(4096);
  OutputFeed feed{"", output.subscribe(), [&]() -> asio::any_io_executor {
                    if (!named) return {};
                    return home_context.get_executor();
                  }};
  auto pump = runtime_.spawn(run_output_pump(std::move(feed), channel_, no_resubscribe(), cancel_), asio::use_future);
  ASSERT_EQ(channel_->wait_for(1).size(), 1u);
  auto all_output = [&] {
    std::string all;
    for (const auto& m : channel_->messages()) all += m.substr(1);
    return all;
  };
  std::string expected;
  auto send_and_wait = [&](const std::string& text) {
    expected += text;
    output.send(chunk(text));
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (all_output() != expected && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    return all_output() == expected;
  };
  ASSERT_TRUE(send_and_wait("a"));
  EXPECT_NE(channel_->senders().back(), home_id) << "before the home is named";
  named = true;
  for (int i = 0; i < 50 && channel_->senders().back() != home_id; ++i) {
    ASSERT_TRUE(send_and_wait("b" + std::to_string(i) + ",")) << all_output();
  }
  EXPECT_EQ(channel_->senders().back(), home_id) << "the pump never moved";
  ASSERT_TRUE(send_and_wait("c"));
  EXPECT_EQ(channel_->senders().back(), home_id) << "it stays at the home";

  output = Broadcast<OutputChunk>(1);
  EXPECT_EQ(ended(pump), PumpEnd::SessionEnded);
  guard.reset();
  home_thread.join();
}

// Output that queues while the page is behind goes out merged: whole chunks,
// in order, each message stopping once it has reached 256 KiB.
TEST_F(TerminalPumpTest, QueuedChunksAreMergedUpToTheLimit) {
  struct Case {
    std::string name;
    std::vector<std::size_t> queued;  // chunk sizes sent while the page is full
    std::vector<std::size_t> expected;  // data message sizes after the first, kind byte included
  };
  const auto repeat = [](std::size_t size, std::size_t count) { return std::vector<std::size_t>(count, size); };
  std::vector<Case> cases = {
      // 66 chunks of 4,000 bytes reach 264,001 bytes; the other 34 follow.
      {"small chunks", repeat(4000, 100), {264001, 136001}},
      // Exactly at the limit with the kind byte: the message stops there.
      {"exact fit", {262143, 5}, {262144, 6}},
      // One byte short: the next chunk still joins, however large.
      {"one short", {262142, 100000, 7}, {362143, 8}},
      {"one oversized chunk", {300000, 10}, {300001, 11}},
      {"a single chunk", {10}, {11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<PageChannel>();
    channel_ = channel;
    Broadcast<OutputChunk> output(4096);
    auto pump = start("", output.subscribe());
    ASSERT_EQ(channel->wait_for(1).size(), 1u);
    // The page falls behind while the pump holds a first message.
    channel->set_full(true);
    output.send(chunk("first"));
    ASSERT_TRUE(channel->wait_refused(1));
    std::string all;
    char fill = 'a';
    for (const auto size : c.queued) {
      std::string bytes(size, fill);
      fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      all += bytes;
      output.send(chunk(std::move(bytes)));
    }
    channel->set_full(false);
    auto messages = channel->wait_for(2 + c.expected.size());
    ASSERT_EQ(messages.size(), 2 + c.expected.size());
    EXPECT_EQ(messages[1], as_data("first"));
    std::string joined;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto& message = messages[2 + i];
      EXPECT_EQ(message.size(), c.expected[i]) << "message " << i;
      EXPECT_EQ(message.front(), '\0');
      joined += message.substr(1);
    }
    EXPECT_EQ(joined, all);
    output = Broadcast<OutputChunk>(1);
    EXPECT_EQ(ended(pump), PumpEnd::SessionEnded);
  }
}

// A page so far behind that the session's output overtook its receiver gets
// the buffered output again instead of a gap, then live output as before.
TEST_F(TerminalPumpTest, FallingBehindSendsAFreshReplay) {
  Broadcast<OutputChunk> output(8);
  int subscriptions = 0;
  Resubscribe resubscribe = [&]() -> tl::expected<OutputFeed, CoreError> {
    ++subscriptions;
    const std::string replay = "screen now";
    return OutputFeed{replay, output.subscribe()};
  };
  auto pump = start("screen", output.subscribe(), resubscribe);
  ASSERT_EQ(channel_->wait_for(1), std::vector<std::string>{as_reset("screen")});
  channel_->set_full(true);
  output.send(chunk("held"));
  ASSERT_TRUE(channel_->wait_refused(1));
  for (int i = 0; i < 20; ++i) output.send(chunk("lost " + std::to_string(i)));
  channel_->set_full(false);
  EXPECT_EQ(channel_->wait_for(3),
            (std::vector<std::string>{as_reset("screen"), as_data("held"), as_reset("screen now")}));
  output.send(chunk("live"));
  EXPECT_EQ(channel_->wait_for(4).back(), as_data("live"));
  EXPECT_EQ(subscriptions, 1);
  for (const auto& message : channel_->messages()) EXPECT_EQ(message.find("lost"), std::string::npos) << message;
  output = Broadcast<OutputChunk>(1);
  EXPECT_EQ(ended(pump), PumpEnd::SessionEnded);
}

// The receiver can fall behind while a message is being collected: what was
// collected goes out, then the fresh replay, and never the chunks after the
// gap. The runtime is held busy so that the output overtakes the pump
// between its first chunk and the next.
TEST_F(TerminalPumpTest, FallingBehindWhileCollectingSendsWhatCameBeforeThenAReplay) {
  Broadcast<OutputChunk> output(8);
  Resubscribe resubscribe = [&]() -> tl::expected<OutputFeed, CoreError> {
    return OutputFeed{"screen now", output.subscribe()};
  };
  auto pump = start("screen", output.subscribe(), resubscribe);
  ASSERT_EQ(channel_->wait_for(1), std::vector<std::string>{as_reset("screen")});

  // Shared with the blocking handlers, which may still be leaving their
  // wait when the test ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int busy = 0;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 2; ++i) {
    asio::post(runtime_.executor(), [gate] {
      std::unique_lock lock(gate->mutex);
      ++gate->busy;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->release; });
    });
  }
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->busy == 2; }));
  }
  // The waiting pump is handed "first" now but cannot run yet.
  output.send(chunk("first"));
  for (int i = 0; i < 20; ++i) output.send(chunk("lost " + std::to_string(i)));
  {
    std::lock_guard lock(gate->mutex);
    gate->release = true;
  }
  gate->changed.notify_all();
  EXPECT_EQ(channel_->wait_for(3),
            (std::vector<std::string>{as_reset("screen"), as_data("first"), as_reset("screen now")}));
  output.send(chunk("live"));
  EXPECT_EQ(channel_->wait_for(4).back(), as_data("live"));
  for (const auto& message : channel_->messages()) EXPECT_EQ(message.find("lost"), std::string::npos) << message;
  output = Broadcast<OutputChunk>(1);
  EXPECT_EQ(ended(pump), PumpEnd::SessionEnded);
}

// Falling behind while the vault is locked, or after the session went away,
// ends the pump: nothing more is sent, not even a reset.
TEST_F(TerminalPumpTest, FallingBehindWithoutANewSubscriptionEnds) {
  for (const auto& error : {CoreError::locked(), CoreError::not_found("session x")}) {
    auto channel = std::make_shared<PageChannel>();
    channel_ = channel;
    Broadcast<OutputChunk> output(2);
    auto pump = start("", output.subscribe(),
                      [error]() -> tl::expected<OutputFeed, CoreError> { return tl::unexpected(error); });
    ASSERT_EQ(channel->wait_for(1).size(), 1u);
    channel->set_full(true);
    output.send(chunk("held"));
    ASSERT_TRUE(channel->wait_refused(1));
    for (int i = 0; i < 5; ++i) output.send(chunk("lost"));
    channel->set_full(false);
    EXPECT_EQ(ended(pump), PumpEnd::ResubscribeFailed);
    EXPECT_EQ(channel->messages(), (std::vector<std::string>{as_reset(""), as_data("held")}));
  }
}

TEST_F(TerminalPumpTest, AGonePageEndsThePump) {
  // Gone before the replay could be sent.
  {
    channel_->close();
    Broadcast<OutputChunk> output(16);
    auto pump = start("replay", output.subscribe());
    EXPECT_EQ(ended(pump), PumpEnd::ChannelGone);
    EXPECT_EQ(output.receiver_count(), 0u);
  }
  // Gone while the pump waits for the page to catch up.
  {
    auto channel = std::make_shared<PageChannel>();
    channel_ = channel;
    Broadcast<OutputChunk> output(16);
    auto pump = start("", output.subscribe());
    ASSERT_EQ(channel->wait_for(1).size(), 1u);
    channel->set_full(true);
    output.send(chunk("x"));
    ASSERT_TRUE(channel->wait_refused(1));
    channel->close();
    EXPECT_EQ(ended(pump), PumpEnd::ChannelGone);
    // The pump let go of its receiver: the session no longer keeps output for it.
    EXPECT_EQ(output.receiver_count(), 0u);
  }
}

TEST_F(TerminalPumpTest, CancellingEndsThePumpWhereverItWaits) {
  struct Case {
    std::string name;
    bool page_full;
  };
  for (const auto& c : {Case{"waiting for output", false}, Case{"waiting for the page", true}}) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<PageChannel>();
    channel_ = channel;
    cancel_ = CancellationToken();
    Broadcast<OutputChunk> output(16);
    auto pump = start("", output.subscribe());
    ASSERT_EQ(channel->wait_for(1).size(), 1u);
    if (c.page_full) {
      channel->set_full(true);
      output.send(chunk("x"));
      ASSERT_TRUE(channel->wait_refused(1));
    }
    cancel_.cancel();
    EXPECT_EQ(ended(pump), PumpEnd::Cancelled);
    // The pump let go of its receiver: nothing more can reach the page.
    EXPECT_EQ(output.receiver_count(), 0u);
  }
}

}  // namespace
}  // namespace qor::desktop
