#include "qor/base/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qor {
namespace {

std::string text_of(const SecretBuffer& bytes) { return std::string(bytes.view()); }

TEST(Base64, RoundTripsEveryPaddingCase) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // RFC 4648 section 10, plus bytes that use "+" and "/".
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xfb\xff\xbf", "+/+/"}};
  for (const Case& c : cases) {
    const auto bytes = std::as_bytes(std::span(c.plain.data(), c.plain.size()));
    EXPECT_EQ(base64_encode(bytes), c.encoded) << c.plain;
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded << ": " << decoded.error();
    EXPECT_EQ(text_of(*decoded), c.plain);
    std::string unpadded = c.encoded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64_encode(bytes, Base64Padding::Unpadded), unpadded) << c.plain;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    auto decoded = base64_decode_bytes(base64_encode(data));
    ASSERT_TRUE(decoded) << length << ": " << decoded.error();
    EXPECT_EQ(*decoded, data) << length;
  }
}

TEST(Base64, RefusesOtherAlphabetsAndStrayCharacters) {
  for (const char* text : {"Zm9v\n", "Zm-v", "Zm_v", "Zm9v====", "=Zm9", "Zm9"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
    EXPECT_FALSE(base64_decode_bytes(text)) << text;
  }
}

TEST(Base64, WrappedTextSkipsLineBreaksButStaysStrict) {
  auto wrapped = base64_decode_wrapped("Zm9v\r\nYmFy \tZg==\n");
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ(text_of(*wrapped), "foobarf");
  // Only white space is dropped: a missing pad or stray character still fails.
  EXPECT_FALSE(base64_decode_wrapped("Zm9v\nZg"));
  EXPECT_FALSE(base64_decode_wrapped("Zm9v-Zg=="));
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"Zg", "invalid base64 length 2"},
      {"Zg=", "invalid base64 length 3"},
      {"Zh==", "invalid base64: trailing bits are not zero"},  // "f" is Zg==
      {"Zm9=", "invalid base64: trailing bits are not zero"},  // "fo" is Zm8=
      {"Zm*v", "invalid base64 character '*' at offset 2"},
      {"Zm9v\nZg==", "invalid base64 length 9"},
      {"Z===", "invalid base64 padding at offset 1"},
      {"Zg==Zg==", "invalid base64 padding at offset 2"},
      {"====", "invalid base64 padding at offset 0"},
      {"Zm9\x80", "invalid base64 character byte 0x80 at offset 3"},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace qor
