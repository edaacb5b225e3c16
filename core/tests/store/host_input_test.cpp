#include <gtest/gtest.h>

#include "qor/inventory/host_input.hpp"
#include "qor/json/value.hpp"

namespace qor {
namespace {

HostInput valid_host() {
  HostInput input;
  input.name = "web1";
  input.address = "10.0.0.1";
  input.port = 22;
  return input;
}

std::string check(const HostInput& input) {
  auto result = validate_host_input(input);
  if (result) return "ok";
  EXPECT_EQ(result.error().kind(), CoreError::Kind::InvalidInput);
  return result.error().message();
}

TEST(ValidateName, TrimsForTheCheckAndCountsCharacters) {
  std::string two_byte_200;
  for (int i = 0; i < 200; ++i) two_byte_200 += "\xc3\xa9";
  const std::pair<std::string, const char*> cases[] = {
      {"web", "ok"},
      {"  web  ", "ok"},
      {"", "a name is required"},
      {" \t\n", "a name is required"},
      {"\xe3\x80\x80\xc2\xa0", "a name is required"},  // ideographic and no-break spaces
      {two_byte_200, "ok"},
      {two_byte_200 + "e", "the name is too long (200 characters max)"},
      {"  " + std::string(200, 'a') + "  ", "ok"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    auto result = validate_name(name);
    EXPECT_EQ(result ? "ok" : result.error().message(), expected);
  }
}

TEST(ValidateHostInput, RulesInOrder) {
  struct Case {
    const char* what;
    void (*change)(HostInput&);
    std::string expected;
  };
  const Case cases[] = {
      {"valid", [](HostInput&) {}, "ok"},
      {"blank name", [](HostInput& h) { h.name = "  "; }, "a name is required"},
      {"NUL in the name", [](HostInput& h) { h.name = std::string("web1\0evil", 9); },
       "the name must not contain control characters"},
      {"escape in the name", [](HostInput& h) { h.name = "web\x1b]0;owned\x07"; },
       "the name must not contain control characters"},
      {"NUL in a tag", [](HostInput& h) { h.tags = {"prod", std::string("db\0x", 4)}; },
       "a tag must not contain control characters"},
      {"NUL in a link's address", [](HostInput& h) { h.service_links = {{"A", std::string("https://a\0.evil", 16)}}; },
       "a service link must not contain control characters"},
      {"line feed in a link's label", [](HostInput& h) { h.service_links = {{"A\nB", "https://a"}}; },
       "a service link must not contain control characters"},
      {"note of 64 KiB", [](HostInput& h) { h.notes = std::string(65536, 'n'); }, "ok"},
      {"note one byte over", [](HostInput& h) { h.notes = std::string(65537, 'n'); },
       "the note is too long: 65 KiB, the limit is 64 KiB. Shorten it, or move part of it to the group's note"},
      {"blank address", [](HostInput& h) { h.address = " \t"; }, "an address is required"},
      {"address with blanks at its ends", [](HostInput& h) { h.address = "  web1.lan "; }, "ok"},
      {"IPv6 address", [](HostInput& h) { h.address = "fe80::1"; }, "ok"},
      {"user in the address", [](HostInput& h) { h.address = "root@web1"; },
       "the address must be a host name or IP address only"},
      {"path in the address", [](HostInput& h) { h.address = "web1/x"; },
       "the address must be a host name or IP address only"},
      {"inner blank", [](HostInput& h) { h.address = "web 1"; }, "the address must be a host name or IP address only"},
      {"inner no-break space", [](HostInput& h) { h.address = "web\xc2\xa0" "1"; },
       "the address must be a host name or IP address only"},
      {"NUL in the address", [](HostInput& h) { h.address = std::string("localhost\0evil.example", 22); },
       "the address must not contain control characters"},
      {"escape in the address", [](HostInput& h) { h.address = "web\x1b[2J"; },
       "the address must not contain control characters"},
      {"NUL in the username", [](HostInput& h) { h.overrides.username = std::string("root\0x", 6); },
       "the username must not contain control characters"},
      {"C1 control in the username", [](HostInput& h) { h.overrides.username = "ad\u009bmin"; },
       "the username must not contain control characters"},
      {"start folder with blanks and quotes", [](HostInput& h) { h.start_directory = "/srv/it's here"; }, "ok"},
      {"Ctrl-U and a command in the start folder",
       [](HostInput& h) { h.start_directory = "/tmp\x15touch /tmp/owned\r"; },
       "the start folder must not contain control characters"},
      {"Ctrl-C in the start folder", [](HostInput& h) { h.start_directory = "/tmp\x03"; },
       "the start folder must not contain control characters"},
      {"line feed in the start folder", [](HostInput& h) { h.start_directory = "/tmp\nid"; },
       "the start folder must not contain control characters"},
      {"port 0", [](HostInput& h) { h.port = 0; }, "the port must be between 1 and 65535"},
      {"port 0 wins over a bad link",
       [](HostInput& h) {
         h.port = 0;
         h.service_links = {{"Console", "ftp://x"}};
       },
       "the port must be between 1 and 65535"},
      {"links", [](HostInput& h) { h.service_links = {{"A", "http://a"}, {"B", "https://b"}}; }, "ok"},
      {"capital scheme", [](HostInput& h) { h.service_links = {{"A", "http://a"}, {"Grafana", "HTTPS://g"}}; },
       "service link \"Grafana\" must start with http:// or https://"},
      {"untrimmed url", [](HostInput& h) { h.service_links = {{"Pad", " https://p"}}; },
       "service link \"Pad\" must start with http:// or https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostInput input = valid_host();
    c.change(input);
    EXPECT_EQ(check(input), c.expected);
  }
}

TEST(NormalizeNotes, DropsTrailingSpaceAndCarriageReturnsOfPairs) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"first\r\nsecond\r\n  ", "first\nsecond"},
      {"\r\n", std::nullopt},
      {" \t ", std::nullopt},
      {"  indented\rlone", "  indented\rlone"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_notes(in), out);
}

TEST(NormalizeTags, TrimsDropsEmptiesAndAsciiCaseDuplicates) {
  EXPECT_EQ(normalize_tags({" prod", "PROD", "", "web ", "Prod"}), (std::vector<std::string>{"prod", "web"}));
  // Only ASCII letters fold: these two differ.
  EXPECT_EQ(normalize_tags({"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"}),
            (std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"}));
}

TEST(TrimOptionalText, EmptyBecomesNone) {
  EXPECT_EQ(trim_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(trim_optional_text("  "), std::nullopt);
  EXPECT_EQ(trim_optional_text(" /srv "), "/srv");
}

// The request route reads the whole request first, then the record.
json::Result<HostInput> read_request(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return tl::unexpected(value.error());
  return json::from_request<HostInput>(*value);
}

TEST(HostInputJson, ReadsTheRequestForm) {
  const std::string overrides = R"("overrides":{},"tags":[],"monitoring":false,"serviceLinks":[])";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"{}", "missing field `name`"},
      {R"({"name":"a","address":"b",)" + overrides + "}", "missing field `port`"},
      {R"({"name":"a","address":"b","port":70000,)" + overrides + "}",
       "invalid value: integer `70000`, expected u16"},
      {R"({"name":"a","address":"b","port":0,)" + overrides + "}", ""},
      {R"({"name":"a","address":"b","port":22,"overrides":{},"tags":null,"monitoring":false,"serviceLinks":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"name":"a","address":"b","port":22,"overrides":{},"tags":[],"monitoring":1,"serviceLinks":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"x","sortOrder":3,"username":"u","name":"a","address":"b","port":22,)" + overrides + "}", ""},
      {R"([null,"a","b",22,{},[],null,null,null,false,[["Console","https://c"]],null])", ""},
      {R"([null,"a","b",22,{},[],null,null,null,false,[]])", "invalid length 11, expected struct HostInput with 13 elements"},
      {R"({"name":"a","address":"b","port":22,"overrides":{},"tags":[],"monitoring":false,"serviceLinks":[{"label":"x"}]})",
       "missing field `url`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_request(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
  auto links = read_request(R"([null,"a","b",22,{},[],null,null,null,false,[["Console","https://c"]],null])");
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->service_links, (std::vector<ServiceLink>{{"Console", "https://c"}}));
  EXPECT_EQ(links->monitor_account_id, std::nullopt);
}

}  // namespace
}  // namespace qor
