#include <gtest/gtest.h>

#include <array>
#include <string>

#include "qor/key_formats/byte_reader.hpp"

namespace qor {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ByteReader, ReadsBigEndianFieldsAndStrings) {
  const std::string data = bytes({0, 0, 1, 2, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 9, 7});
  ByteReader in(data);
  EXPECT_EQ(in.u32(), 0x102u);
  EXPECT_EQ(in.text(), "abc");
  EXPECT_EQ(in.u64(), 9u);
  EXPECT_EQ(in.u8(), 7u);
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.failed());
}

TEST(ByteReader, ALyingLengthFailsAndStaysFailed) {
  const std::string data = bytes({0, 0, 0, 9, 'a', 'b', 0, 0, 0, 1, 'x'});
  ByteReader in(data);
  EXPECT_EQ(in.string(), std::nullopt);  // claims 9 bytes, 2 are left before the next field
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.u8(), std::nullopt);  // nothing reads after a failure
  EXPECT_EQ(in.remaining(), 0u);

  const std::string huge_length = bytes({0xff, 0xff, 0xff, 0xff, 1});
  ByteReader huge(huge_length);
  EXPECT_EQ(huge.string(), std::nullopt);
  const std::string three = bytes({1, 2, 3});
  ByteReader short_int(three);
  EXPECT_EQ(short_int.u32(), std::nullopt);
}

TEST(ByteReader, MpintsAreNonNegativeMagnitudes) {
  const std::string data = bytes({0, 0, 0, 3, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x80});
  ByteReader in(data);
  auto positive = in.mpint();
  ASSERT_TRUE(positive.has_value());
  EXPECT_EQ(std::string(positive->begin(), positive->end()), bytes({0x80, 1}));
  auto zero = in.mpint();
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->empty());
  EXPECT_EQ(in.mpint(), std::nullopt);  // 0x80 alone is negative
}

TEST(ByteReader, LinesWithAndWithoutCarriageReturns) {
  ByteReader in(std::string_view("one\r\ntwo\n\nlast"));
  EXPECT_EQ(in.line(), "one");
  EXPECT_EQ(in.line(), "two");
  EXPECT_EQ(in.line(), "");
  EXPECT_EQ(in.line(), "last");
  EXPECT_EQ(in.line(), std::nullopt);
}

TEST(WireWriter, WritesWhatTheReaderReads) {
  WireWriter out;
  out.string("ssh-rsa");
  const std::array<std::uint8_t, 3> magnitude{0, 0x80, 0x01};
  out.mpint(magnitude);
  out.mpint({});
  out.u32(5);
  ByteReader in(out.view());
  EXPECT_EQ(in.text(), "ssh-rsa");
  auto read = in.mpint();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 2u);  // the leading zero went, a sign byte was added and taken off
  EXPECT_EQ(in.mpint()->size(), 0u);
  EXPECT_EQ(in.u32(), 5u);
  EXPECT_TRUE(in.at_end());
  EXPECT_EQ(out.view().size(), 4u + 7 + 4 + 3 + 4 + 4);
}

}  // namespace
}  // namespace qor
