#include "qor/base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qor {
namespace {

bool all_zero(const std::byte* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::byte b) { return b == std::byte{0}; });
}

TEST(SecretBuffer, GrowsWithoutLosingContent) {
  SecretBuffer s;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "chunk" + std::to_string(i);
    s.append(piece);
    expected += piece;
  }
  EXPECT_EQ(s.view(), expected);
  EXPECT_GE(s.capacity(), s.size());
}

TEST(SecretBuffer, ClearWipesTheWholeCapacity) {
  SecretBuffer s("a long secret that fills the buffer");
  const std::size_t capacity = s.capacity();
  // A shorter secret over a longer one must not leave the longer one's tail.
  s.resize(3);
  EXPECT_TRUE(all_zero(s.data() + 3, capacity - 3));
  EXPECT_EQ(s.view(), "a l");
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_TRUE(all_zero(s.data(), capacity));
}

TEST(SecretBuffer, ResizeZeroFillsNewBytes) {
  SecretBuffer s("ab");
  s.resize(6);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.view().substr(0, 2), "ab");
  EXPECT_TRUE(all_zero(s.data() + 2, 4));
}

TEST(SecretBuffer, TakeEmptiesTheSourceString) {
  std::string password = "hunter2-hunter2-hunter2-hunter2";
  SecretBuffer s = SecretBuffer::take(password);
  EXPECT_EQ(s.view(), "hunter2-hunter2-hunter2-hunter2");
  EXPECT_TRUE(password.empty());
}

TEST(SecretBuffer, MoveLeavesTheSourceEmptyAndCloneIsIndependent) {
  SecretBuffer a("key material");
  SecretBuffer b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(a.data(), nullptr);
  SecretBuffer c = b.clone();
  c.data()[0] = std::byte{'K'};
  EXPECT_EQ(b.view(), "key material");
  EXPECT_EQ(c.view(), "Key material");
  a = std::move(c);
  EXPECT_EQ(a.view(), "Key material");
}

TEST(SecretBuffer, EqualityComparesContent) {
  EXPECT_EQ(SecretBuffer("same"), SecretBuffer("same"));
  EXPECT_FALSE(SecretBuffer("same") == SecretBuffer("Same"));
  EXPECT_FALSE(SecretBuffer("same") == SecretBuffer("same!"));
  EXPECT_EQ(SecretBuffer(), SecretBuffer(""));
}

TEST(SecureWipe, StringLosesItsWholeCapacity) {
  std::string s(64, 'x');
  s.resize(4);
  const char* data = s.data();
  const std::size_t capacity = s.capacity();
  secure_wipe(s);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), data);  // the same block, so reading it is fine
  EXPECT_TRUE(all_zero(reinterpret_cast<const std::byte*>(data), capacity));
}

}  // namespace
}  // namespace qor
