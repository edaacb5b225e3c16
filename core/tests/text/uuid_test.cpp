#include <gtest/gtest.h>

#include <set>

#include "qor/base/uuid.hpp"

namespace qor {
namespace {

constexpr std::string_view kCanonical = "0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b";

TEST(Uuid, AcceptedFormsNameTheSameId) {
  const Uuid id = *Uuid::parse(kCanonical);
  for (std::string_view text : {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b", "0F1E2D3C4B5A46978A7B6C5D4E3F2A1B",
                                "0f1e2d3c4b5a46978a7b6c5d4e3f2a1b", "0F1E2D3C-4B5A-4697-8A7B-6C5D4E3F2A1B",
                                "0f1e2D3c-4b5A-4697-8a7B-6c5d4e3f2a1B", "{0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b}",
                                "urn:uuid:0f1e2d3c-4b5a-4697-8a7b-6C5D4E3F2A1B", "URN:UUID:0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b"}) {
    auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, id) << text;
    EXPECT_EQ(parsed->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RefusalsSayWhy) {
  struct Row {
    std::string text;
    std::string reason;
  };
  const std::vector<Row> rows{
      {"", "invalid length: found 0"},
      {"0f1e2d3c4b5a46978a7b6c5d4e3f2a1", "invalid length: found 31"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1", "invalid group length in group 4: expected 12, found 11"},
      {"0f1e2d3c4-b5a-4697-8a7b-6c5d4e3f2a1b", "invalid group length in group 0: expected 8, found 9"},
      {"0f1e2d3c-4b5a-46978a7b-6c5d4e3f2a1b", "invalid group count: expected 5, found 4"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d-4e3f2a1b", "invalid group count: expected 5, found 6"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1z", "invalid character: found `z` at 36"},
      {"gf1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b", "invalid character: found `g` at 1"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a-b", "invalid group count: expected 5, found 6"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a:b", "invalid character: found `:` at 35"},
      {"0f1e2d3c-4b5a-4697-8a7b/6c5d4e3f2a1b", "invalid character: found `/` at 24"},
      {"0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1é", "invalid character: found `é` at 36"},
      {"{0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b", "invalid character: found `{` at 1"},
      {"urn:uuid:0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1x", "invalid character: found `x` at 45"},
      {" 0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a1b", "invalid character: found ` ` at 1"},
  };
  for (const Row& row : rows) {
    auto parsed = Uuid::parse(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error().kind(), CoreError::Kind::InvalidInput);
    EXPECT_EQ(parsed.error().message(), "UUID parsing failed: " + row.reason) << row.text;
  }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = Uuid::v4();
    EXPECT_EQ(id.version(), 4);
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);  // RFC 4122 variant
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(*Uuid::parse(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, NilId) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
  EXPECT_FALSE(Uuid::v4().is_nil());
}

}  // namespace
}  // namespace qor
