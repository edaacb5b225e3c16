#include <gtest/gtest.h>

#include "platform/channel_queue.hpp"

namespace qor::desktop {
namespace {

using Kind = ChannelQueue::Kind;
using Push = ChannelQueue::Push;

TEST(ChannelQueueTest, HandsOutMessagesInOrderWithTheirNumbers) {
  ChannelQueue queue({.max_bytes = 1000, .max_in_flight = 100});
  ASSERT_EQ(queue.push(Kind::Bytes, "a"), Push::Queued);
  ASSERT_EQ(queue.push(Kind::Json, "{\"b\":1}"), Push::Queued);
  ASSERT_EQ(queue.push(Kind::Bytes, ""), Push::Queued);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto message = queue.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sequence, i);
  }
  EXPECT_FALSE(queue.next());
  EXPECT_EQ(queue.next_sequence(), 3u);
}

TEST(ChannelQueueTest, LimitsMessagesInFlight) {
  ChannelQueue queue({.max_bytes = 1000, .max_in_flight = 2});
  for (int i = 0; i < 4; ++i) ASSERT_EQ(queue.push(Kind::Bytes, "xy"), Push::Queued);
  ASSERT_TRUE(queue.next());
  ASSERT_TRUE(queue.next());
  EXPECT_FALSE(queue.next());
  queue.delivered(2);
  auto third = queue.next();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->sequence, 2u);
  EXPECT_FALSE(queue.next());
}

TEST(ChannelQueueTest, RefusesPastTheBudgetUntilHalfIsDelivered) {
  ChannelQueue queue({.max_bytes = 100, .max_in_flight = 10});
  for (int i = 0; i < 4; ++i) ASSERT_EQ(queue.push(Kind::Bytes, std::string(25, 'x')), Push::Queued);
  EXPECT_EQ(queue.pending_bytes(), 100u);
  EXPECT_EQ(queue.push(Kind::Bytes, "x"), Push::Full);
  // Handed out but not yet taken by the page still counts.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.next());
  EXPECT_EQ(queue.push(Kind::Bytes, "x"), Push::Full);
  EXPECT_FALSE(queue.delivered(25));  // 75 pending: not yet half
  EXPECT_TRUE(queue.delivered(25));   // 50 pending: room again, said once
  EXPECT_FALSE(queue.delivered(25));
  EXPECT_EQ(queue.push(Kind::Bytes, std::string(75, 'y')), Push::Queued);
  EXPECT_EQ(queue.pending_bytes(), 100u);
  // The refused messages were never queued: numbering has no gap.
  auto next = queue.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 4u);
}

TEST(ChannelQueueTest, AnEmptyQueueTakesAMessageOfAnySize) {
  ChannelQueue queue({.max_bytes = 10, .max_in_flight = 4});
  EXPECT_EQ(queue.push(Kind::Bytes, std::string(50, 'x')), Push::Queued);
  EXPECT_EQ(queue.push(Kind::Bytes, "x"), Push::Full);
  ASSERT_TRUE(queue.next());
  EXPECT_TRUE(queue.delivered(50));
  EXPECT_TRUE(queue.idle());
}

TEST(ChannelQueueTest, ClosedQueueRefusesButDrains) {
  ChannelQueue queue;
  ASSERT_EQ(queue.push(Kind::Bytes, "a"), Push::Queued);
  queue.close();
  EXPECT_EQ(queue.push(Kind::Bytes, "b"), Push::Closed);
  auto message = queue.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, "a");
  EXPECT_FALSE(queue.next());
}

}  // namespace
}  // namespace qor::desktop
