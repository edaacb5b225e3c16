// The record rules on the three routes, as tables: input text, route, and
// either the record written back or the exact failure text.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qor/json/record_impl.hpp"

namespace qor::json {
namespace {

enum class Frequency { Daily, Weekly };
constexpr auto json_enum_names(Frequency) { return std::array<std::string_view, 2>{"daily", "weekly"}; }

enum class Cursor { Block, Bar, Underline };
constexpr auto json_enum_names(Cursor) { return std::array<std::string_view, 3>{"block", "bar", "underline"}; }

struct Settings {
  std::optional<std::string> username;
  std::optional<Uuid> credential_id;
  static constexpr auto json_fields() {
    return record("Settings", field("username", &Settings::username), field("credentialId", &Settings::credential_id));
  }
};

struct Group {
  Uuid id;
  std::optional<Uuid> parent_id;
  std::string name;
  std::int64_t sort_order = 0;
  Settings defaults;
  std::optional<std::string> color;
  static constexpr auto json_fields() {
    return record("Group", field("id", &Group::id), field("parentId", &Group::parent_id), field("name", &Group::name),
                  field("sortOrder", &Group::sort_order), field("defaults", &Group::defaults),
                  field("color", &Group::color));
  }
};

// Every field defaulted, one of them an enumeration.
struct Schedule {
  bool enabled = false;
  std::optional<std::string> folder;
  Frequency frequency = Frequency::Weekly;
  std::uint32_t keep = 7;
  static constexpr auto json_fields() {
    return record("BackupSchedule", field("enabled", &Schedule::enabled, defaulted),
                  field("folder", &Schedule::folder, defaulted), field("frequency", &Schedule::frequency, defaulted),
                  field("keep", &Schedule::keep, defaulted));
  }
};

// A defaulted field between two required ones, for the length rule.
struct Gap {
  std::string first;
  std::uint16_t port = 22;
  std::string last;
  static constexpr auto json_fields() {
    return record("Gap", field("first", &Gap::first), field("port", &Gap::port, defaulted), field("last", &Gap::last));
  }
};

struct Mixed {
  Cursor cursor = Cursor::Block;
  float scale = 1;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  Value extra;
  std::optional<std::int8_t> tiny;
  static constexpr auto json_fields() {
    return record("Mixed", field("cursor", &Mixed::cursor, defaulted), field("scale", &Mixed::scale, defaulted),
                  field("ratio", &Mixed::ratio, defaulted), field("tags", &Mixed::tags, defaulted),
                  field("counts", &Mixed::counts, defaulted), field("extra", &Mixed::extra, defaulted),
                  field("tiny", &Mixed::tiny, omit_if_absent));
  }
};

struct Strict {
  std::int32_t a = 0;
  std::int32_t b = 0;
  static constexpr auto json_fields() {
    return record("Strict", field("a", &Strict::a, null_as_default), field("b", &Strict::b, defaulted))
        .refuse_unknown_keys();
  }
};

enum class Way { Request, Document, Text };

// "ok " and the record written back, or "err " and the failure's text.
template <class T>
std::string outcome(Way way, std::string_view text) {
  Result<T> read;
  switch (way) {
    case Way::Request: {
      auto value = parse_request(text);
      if (!value) return "parse " + value.error().text();
      read = from_request<T>(*value);
      break;
    }
    case Way::Document: {
      auto value = parse_document(text);
      if (!value) return "parse " + value.error().text();
      read = from_document<T>(*value);
      break;
    }
    case Way::Text: read = from_text<T>(text); break;
  }
  if (!read) return "err " + read.error().text();
  return "ok " + to_json(*read);
}

struct Case {
  std::vector<Way> ways;
  std::string input;
  std::string expected;
};

const std::vector<Way> kAll{Way::Request, Way::Document, Way::Text};
const std::vector<Way> kParsed{Way::Request, Way::Document};
const std::vector<Way> kRequest{Way::Request};
const std::vector<Way> kDocument{Way::Document};
const std::vector<Way> kText{Way::Text};

std::string way_name(Way way) {
  switch (way) {
    case Way::Request: return "request";
    case Way::Document: return "document";
    case Way::Text: return "text";
  }
  return {};
}

template <class T>
void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (Way way : c.ways) {
      EXPECT_EQ(outcome<T>(way, c.input), c.expected) << way_name(way) << " route, input " << c.input;
    }
  }
}

constexpr std::string_view kId = "5b1f0c8e-9a1d-4e2b-8c3f-0123456789ab";
const std::string kGroupOut = R"(ok {"id":"5b1f0c8e-9a1d-4e2b-8c3f-0123456789ab","parentId":null,"name":"web",)"
                              R"("sortOrder":3,"defaults":{"username":null,"credentialId":null},"color":null})";

TEST(RecordRead, GroupObjectsOnEveryRoute) {
  const std::string id = "\"" + std::string(kId) + "\"";
  run_table<Group>({
      // A null optional and a missing one read alike; keys in any order;
      // unknown keys, even containers, are skipped.
      {kAll, R"({"id":)" + id + R"(,"parentId":null,"name":"web","sortOrder":3,"defaults":{}})", kGroupOut},
      {kAll, R"({"defaults":{},"sortOrder":3,"name":"web","id":)" + id + "}", kGroupOut},
      {kAll, R"({"x":{"y":[1,{"z":null}]},"id":)" + id + R"(,"name":"web","sortOrder":3,"defaults":{},"w":[]})",
       kGroupOut},
      // The same id in the other accepted spellings is written back canonical.
      {kAll, R"({"id":"5B1F0C8E9A1D4E2B8C3F0123456789AB","name":"web","sortOrder":3,"defaults":{}})", kGroupOut},
      {kAll, R"({"id":"{5b1f0c8e-9a1d-4e2b-8c3f-0123456789ab}","name":"web","sortOrder":3,"defaults":{}})", kGroupOut},
      {kAll, R"({"id":"URN:uuid:5b1f0c8e-9a1d-4e2b-8c3f-0123456789AB","name":"web","sortOrder":3,"defaults":{}})",
       kGroupOut},
      // The array form, with every element present.
      {kAll, "[" + id + R"(,null,"web",3,{},null])", kGroupOut},
      {kAll, "[" + id + R"(,null,"web",3,[null,null],null])", kGroupOut},
      {kParsed, "[" + id + R"(,null,"web",3,{}])", "err invalid length 5, expected struct Group with 6 elements"},
      {kText, "[" + id + R"(,null,"web",3,{}])",
       "err invalid length 5, expected struct Group with 6 elements at line 1 column 56"},
  });
}

TEST(RecordRead, GroupFailuresOnParsedValues) {
  const std::string id = "\"" + std::string(kId) + "\"";
  const std::string rest = R"(,"name":"web","sortOrder":3,"defaults":{})";
  run_table<Group>({
      {kParsed, R"({"name":"web"})", "err missing field `id`"},
      {kParsed, R"({"sortOrder":1})", "err missing field `id`"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","defaults":{}})", "err missing field `sortOrder`"},
      {kParsed, R"({"id":5)" + rest + "}", "err invalid type: integer `5`, expected a formatted UUID string"},
      {kParsed, R"({"id":"5b1f0c8e-9a1d-4e2b-8c3f-0123456789a")" + rest + "}",
       "err UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
      {kParsed, R"({"id":"5b1f0c8e-9a1d-4e2b-8c3f-0123456789ag")" + rest + "}",
       "err UUID parsing failed: invalid character: found `g` at 36"},
      {kParsed, R"({"id":)" + id + R"(,"name":null,"sortOrder":3,"defaults":{}})",
       "err invalid type: null, expected a string"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":1.0,"defaults":{}})",
       "err invalid type: floating point `1.0`, expected i64"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":9223372036854775808,"defaults":{}})",
       "err invalid value: integer `9223372036854775808`, expected i64"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":-9223372036854775809,"defaults":{}})",
       "err invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":-0,"defaults":{}})",
       "err invalid type: floating point `-0.0`, expected i64"},
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":3,"defaults":null})",
       "err invalid type: null, expected struct Settings"},
      // A failure inside a nested record comes out unchanged.
      {kParsed, R"({"id":)" + id + R"(,"name":"web","sortOrder":3,"defaults":{"username":1}})",
       "err invalid type: integer `1`, expected a string"},
      {kParsed, "\"web\"", "err invalid type: string \"web\", expected struct Group"},
      {kParsed, "true", "err invalid type: boolean `true`, expected struct Group"},
      {kParsed, "[" + id + R"(,null,"web"])", "err invalid length 3, expected struct Group with 6 elements"},
      {kRequest, "[" + id + R"(,null,"web",3,{},null,1])", "err invalid length 7, expected 6 elements in sequence"},
      {kParsed, "[1]", "err invalid type: integer `1`, expected a formatted UUID string"},
      {kParsed, "[]", "err invalid length 0, expected struct Group with 6 elements"},
  });
}

TEST(RecordRead, RepeatedKeysFollowTheRoute) {
  const std::string id = "\"" + std::string(kId) + "\"";
  const std::string text = R"({"id":)" + id + R"(,"color":"red","name":"web","sortOrder":3,"defaults":{},"color":"b"})";
  EXPECT_EQ(outcome<Group>(Way::Request, text), "err duplicate field `color`");
  EXPECT_EQ(outcome<Group>(Way::Text, text), "err duplicate field `color` at line 1 column 107");
  // A parsed document keeps the last value.
  EXPECT_EQ(outcome<Group>(Way::Document, text), kGroupOut.substr(0, kGroupOut.size() - 5) + "\"b\"}");
  // Inside a nested record too, and for an unknown key only the document
  // parse merges them.
  EXPECT_EQ(outcome<Settings>(Way::Request, R"({"username":"a","username":"b"})"), "err duplicate field `username`");
  EXPECT_EQ(outcome<Settings>(Way::Request, R"({"z":1,"z":2})"), R"(ok {"username":null,"credentialId":null})");
}

TEST(RecordRead, ArrayLengthsOnEachRoute) {
  const std::string id = "\"" + std::string(kId) + "\"";
  const std::string eight = "[" + id + R"(,null,"web",3,{},null,1,2])";
  EXPECT_EQ(outcome<Group>(Way::Request, eight), "err invalid length 8, expected 6 elements in sequence");
  EXPECT_EQ(outcome<Group>(Way::Document, eight), "err invalid length 8, expected fewer elements in array");
  EXPECT_EQ(outcome<Group>(Way::Text, eight), "err trailing characters at line 1 column 62");
  EXPECT_EQ(outcome<Group>(Way::Text, "[" + id + R"(,null,"web",3,{},null,])"), "err trailing comma at line 1 column 62");
  run_table<Gap>({
      // A defaulted field passed over at the end of a short array counts.
      {kParsed, R"(["a"])", "err invalid length 2, expected struct Gap with 3 elements"},
      {kParsed, R"(["a",22])", "err invalid length 2, expected struct Gap with 3 elements"},
      {kAll, R"(["a",2,"z"])", R"(ok {"first":"a","port":2,"last":"z"})"},
      {kAll, R"({"first":"a","last":"z"})", R"(ok {"first":"a","port":22,"last":"z"})"},
  });
  EXPECT_EQ(outcome<Gap>(Way::Text, R"(["a"])"), "err invalid length 2, expected struct Gap with 3 elements at line 1 column 5");
  run_table<Schedule>({
      {kAll, "[]", R"(ok {"enabled":false,"folder":null,"frequency":"weekly","keep":7})"},
      {kAll, "{}", R"(ok {"enabled":false,"folder":null,"frequency":"weekly","keep":7})"},
      {kAll, R"([true,"/b"])", R"(ok {"enabled":true,"folder":"/b","frequency":"weekly","keep":7})"},
      {kRequest, R"([true,"/b","daily",2,5])", "err invalid length 5, expected 4 elements in sequence"},
  });
}

TEST(RecordRead, EnumerationForms) {
  run_table<Schedule>({
      {kAll, R"({"frequency":"daily"})", R"(ok {"enabled":false,"folder":null,"frequency":"daily","keep":7})"},
      {kAll, R"({"frequency":{"daily":null}})", R"(ok {"enabled":false,"folder":null,"frequency":"daily","keep":7})"},
      {kRequest, R"({"frequency":{"daily":{}}})", R"(ok {"enabled":false,"folder":null,"frequency":"daily","keep":7})"},
      {kDocument, R"({"frequency":{"daily":{}}})", "err invalid type: map, expected unit"},
      {kText, R"({"frequency":{"daily":{}}})", "err invalid type: map, expected unit at line 1 column 22"},
      {kParsed, R"({"frequency":{"daily":1}})", "err invalid type: integer `1`, expected unit"},
      {kText, R"({"frequency":{"daily":1}})", "err invalid type: integer `1`, expected unit at line 1 column 23"},
      {kParsed, R"({"frequency":{}})", "err invalid value: map, expected map with a single key"},
      {kParsed, R"({"frequency":{"daily":null,"weekly":null}})",
       "err invalid value: map, expected map with a single key"},
      {kParsed, R"({"frequency":0})", "err invalid type: integer `0`, expected string or map"},
      {kParsed, R"({"frequency":null})", "err invalid type: null, expected string or map"},
      {kParsed, R"({"frequency":"Daily"})", "err unknown variant `Daily`, expected `daily` or `weekly`"},
  });
  // Read from text, structural faults are the reader's syntax failures.
  EXPECT_EQ(outcome<Schedule>(Way::Text, R"({"frequency":"Daily"})"),
            "err unknown variant `Daily`, expected `daily` or `weekly` at line 1 column 20");
  EXPECT_EQ(outcome<Schedule>(Way::Text, R"({"frequency":0})"), "err expected value at line 1 column 14");
  EXPECT_EQ(outcome<Schedule>(Way::Text, R"({"frequency":{}})"), "err expected value at line 1 column 15");
  EXPECT_EQ(outcome<Schedule>(Way::Text, R"({"frequency":{"daily":null,"weekly":null}})"),
            "err expected value at line 1 column 26");
  EXPECT_EQ(outcome<Mixed>(Way::Request, R"({"cursor":"Bar"})"),
            "err unknown variant `Bar`, expected one of `block`, `bar`, `underline`");
  // Written only as the name.
  EXPECT_EQ(outcome<Mixed>(Way::Request, R"({"cursor":{"underline":null}})").rfind(R"(ok {"cursor":"underline",)", 0),
            0u);
}

TEST(RecordRead, ScalarTypesAndTheirTexts) {
  run_table<Mixed>({
      {kAll, R"({"tiny":-128})",
       R"(ok {"cursor":"block","scale":1.0,"ratio":0.0,"tags":[],"counts":{},"extra":null,"tiny":-128})"},
      {kParsed, R"({"tiny":128})", "err invalid value: integer `128`, expected i8"},
      {kParsed, R"({"tiny":-129})", "err invalid value: integer `-129`, expected i8"},
      {kParsed, R"({"tiny":"1"})", "err invalid type: string \"1\", expected i8"},
      {kParsed, R"({"tiny":1e2})", "err invalid type: floating point `100.0`, expected i8"},
      {kText, R"({"tiny":1e2})", "err invalid type: floating point `100.0`, expected i8 at line 1 column 11"},
      {kParsed, R"({"scale":"x"})", "err invalid type: string \"x\", expected f32"},
      {kParsed, R"({"scale":1e39})", "err invalid value: floating point `1e39`, expected f32"},
      {kText, R"({"scale":-1e39})", "err invalid value: floating point `-1e39`, expected f32 at line 1 column 14"},
      {kParsed, R"({"tags":"x"})", "err invalid type: string \"x\", expected a sequence"},
      {kParsed, R"({"tags":["a",2]})", "err invalid type: integer `2`, expected a string"},
      {kParsed, R"({"counts":[]})", "err invalid type: sequence, expected a map"},
      {kParsed, R"({"counts":{"a":4294967296}})", "err invalid value: integer `4294967296`, expected i32"},
      {kText, R"({"tags":{"a":1}})", "err invalid type: map, expected a sequence at line 1 column 8"},
      {kText, R"({"tags":["a\"b\n\u0001",1]})", "err invalid type: integer `1`, expected a string at line 1 column 25"},
      {kParsed, R"({"tags":[1,"a\"b\n\u0001é"]})", "err invalid type: integer `1`, expected a string"},
  });
  EXPECT_EQ(outcome<Mixed>(Way::Request, R"({"tags":["a\"b\t\u0001é",true],"counts":{}})"),
            "err invalid type: boolean `true`, expected a string");
  EXPECT_EQ(outcome<Settings>(Way::Request, R"({"username":"a\"b\t\u0001é\\"})"),
            R"(ok {"username":"a\"b\t\u0001é\\","credentialId":null})");
  EXPECT_EQ(outcome<Mixed>(Way::Request, R"({"tags":3.5})"), "err invalid type: floating point `3.5`, expected a sequence");
  EXPECT_EQ(outcome<Settings>(Way::Request, R"({"username":"a\"b\n\u0001\u007fé"})").size() > 0, true);
  Result<Mixed> quoted = from_request<Mixed>(*parse_request(R"({"scale":"a\"b\n\u0001\u007f"})"));
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().message(), R"(invalid type: string "a\"b\n\u{1}\u{7f}", expected f32)");
}

TEST(RecordRead, MapsAndAnyJsonFields) {
  // Maps are written in byte order of their keys; any-JSON fields keep what
  // they were given.
  EXPECT_EQ(outcome<Mixed>(Way::Text, R"({"counts":{"b":1,"a":2,"é":3,"Z":4},"extra":{"k":[1,-2,2.5,"s",null]}})"),
            R"(ok {"cursor":"block","scale":1.0,"ratio":0.0,"tags":[],"counts":{"Z":4,"a":2,"b":1,"é":3},)"
            R"("extra":{"k":[1,-2,2.5,"s",null]}})");
}

TEST(RecordRead, AnyJsonFieldsKeepTheLastOfRepeatedKeys) {
  // Repeated keys reach record readers on the request route, but a field
  // that holds any JSON keeps what a parsed document would.
  for (Way way : kAll) {
    EXPECT_EQ(outcome<Mixed>(way, R"({"extra":{"a":1,"b":[{"c":1,"c":2}],"a":3}})"),
              R"(ok {"cursor":"block","scale":1.0,"ratio":0.0,"tags":[],"counts":{},"extra":{"a":3,"b":[{"c":2}]}})")
        << way_name(way);
  }
}

TEST(RecordRead, NullAsDefaultAndRefusedKeys) {
  run_table<Strict>({
      {kAll, R"({"a":null,"b":2})", R"(ok {"a":0,"b":2})"},
      {kAll, R"([null])", R"(ok {"a":0,"b":0})"},
      {kParsed, R"({"b":null})", "err invalid type: null, expected i32"},
      {kParsed, R"({"a":1,"c":2})", "err unknown field `c`, expected `a` or `b`"},
      {kText, R"({"a":1,"c":2})", "err unknown field `c`, expected `a` or `b` at line 1 column 10"},
  });
}

TEST(RecordRead, TextRoutePlacesAndSyntax) {
  const std::string id = "\"" + std::string(kId) + "\"";
  run_table<Group>({
      {kText, R"({"name":"web"})", "err missing field `id` at line 1 column 14"},
      {kText, "{\n  \"id\": 5\n}", "err invalid type: integer `5`, expected a formatted UUID string at line 2 column 9"},
      {kText, "{\n  \"id\": \"nope\"\n}", "err UUID parsing failed: invalid character: found `n` at 1 at line 2 column 14"},
      {kText, "", "err EOF while parsing a value at line 1 column 0"},
      {kText, "{", "err EOF while parsing an object at line 1 column 1"},
      {kText, R"({"id")", "err EOF while parsing an object at line 1 column 5"},
      {kText, R"({"id" 5})", "err expected `:` at line 1 column 7"},
      {kText, R"({"id":)" + id + R"( "name":"x"})", "err expected `,` or `}` at line 1 column 46"},
      {kText, R"({"id":)" + id + R"(,})", "err trailing comma at line 1 column 46"},
      {kText, R"({5:1})", "err key must be a string at line 1 column 2"},
      {kText, R"({"id":tru})", "err expected ident at line 1 column 10"},
      {kText, R"({"id":"a)", "err EOF while parsing a string at line 1 column 8"},
      {kText, "{\"id\":\"a\x01\"}", "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {kText, R"({"id":"\x"})", "err invalid escape at line 1 column 9"},
      {kText, R"({"id":"\ud800"})", "err unexpected end of hex escape at line 1 column 14"},
      {kText, R"({"id":"\ud800\u0041"})", "err lone leading surrogate in hex escape at line 1 column 19"},
      {kText, R"({"id":"\ud800)", "err EOF while parsing a string at line 1 column 13"},
      {kText, R"({"id":"\udc00"})", "err lone leading surrogate in hex escape at line 1 column 13"},
      {kText, "{\"id\":\"\xff\"}", "err invalid unicode code point at line 1 column 9"},
      {kText, R"({"sortOrder":01})", "err invalid number at line 1 column 15"},
      {kText, R"({"sortOrder":-})", "err invalid number at line 1 column 15"},
      {kText, R"({"sortOrder":1.})", "err invalid number at line 1 column 16"},
      {kText, R"({"sortOrder":1e999})", "err number out of range at line 1 column 18"},
      {kText, R"(nul)", "err EOF while parsing a value at line 1 column 3"},
      {kText, R"("web")", "err invalid type: string \"web\", expected struct Group at line 1 column 5"},
      {kText, R"([1,2])", "err invalid type: integer `1`, expected a formatted UUID string at line 1 column 2"},
      {kText, R"(@)", "err expected value at line 1 column 1"},
  });
  EXPECT_EQ(outcome<Settings>(Way::Text, R"({} x)"), "err trailing characters at line 1 column 4");
  // Positions count lines from 1 and columns in bytes from the line start.
  EXPECT_EQ(outcome<Settings>(Way::Text, "{\n\"username\": \"é\",\n\"username\": 1}"),
            "err duplicate field `username` at line 3 column 10");
}

TEST(RecordRead, NestingIsLimitedOnEveryRoute) {
  std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(outcome<Settings>(Way::Text, deep), "err recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(outcome<Settings>(Way::Request, deep), "parse recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(outcome<Settings>(Way::Document, deep), "parse recursion limit exceeded at line 1 column 132");
  // 127 levels in all are fine.
  std::string deepest = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(outcome<Settings>(Way::Text, deepest), R"(ok {"username":null,"credentialId":null})");
  EXPECT_EQ(outcome<Settings>(Way::Request, deepest), R"(ok {"username":null,"credentialId":null})");
}

TEST(RecordWrite, LayoutsAndAbsentValues) {
  Group group;
  group.id = *Uuid::parse(kId);
  group.name = "a \"b\"\n\x01";
  group.defaults.username = "root";
  EXPECT_EQ(to_json(group), R"({"id":"5b1f0c8e-9a1d-4e2b-8c3f-0123456789ab","parentId":null,"name":"a \"b\"\n\u0001",)"
                            R"("sortOrder":0,"defaults":{"username":"root","credentialId":null},"color":null})");
  EXPECT_EQ(to_json(group, Layout::Indented),
            "{\n  \"id\": \"5b1f0c8e-9a1d-4e2b-8c3f-0123456789ab\",\n  \"parentId\": null,\n"
            "  \"name\": \"a \\\"b\\\"\\n\\u0001\",\n  \"sortOrder\": 0,\n  \"defaults\": {\n"
            "    \"username\": \"root\",\n    \"credentialId\": null\n  },\n  \"color\": null\n}");
  Mixed mixed;
  mixed.tags = {"x"};
  EXPECT_EQ(to_json(mixed, Layout::Indented),
            "{\n  \"cursor\": \"block\",\n  \"scale\": 1.0,\n  \"ratio\": 0.0,\n  \"tags\": [\n    \"x\"\n  ],\n"
            "  \"counts\": {},\n  \"extra\": null\n}");
  mixed.tiny = 5;
  EXPECT_NE(to_json(mixed).find(R"("tiny":5)"), std::string::npos);
}

TEST(RecordWrite, WrittenRecordsReadBack) {
  Group group;
  group.id = Uuid::v4();
  group.parent_id = Uuid::v4();
  group.name = "naïve \u2028 \"x\"";
  group.sort_order = -42;
  group.defaults.credential_id = Uuid::v4();
  group.color = "";
  const std::string text = to_json(group);
  for (Way way : kAll) EXPECT_EQ(outcome<Group>(way, text), "ok " + text) << way_name(way);
  EXPECT_EQ(outcome<Group>(Way::Text, to_json(group, Layout::Indented)), "ok " + text);

  Mixed mixed;
  mixed.cursor = Cursor::Underline;
  mixed.scale = 0.1f;
  mixed.ratio = 1e-7;
  mixed.counts = {{"b", -1}, {"a", 2}};
  mixed.extra = Value(Value::Object{{"n", Value(1.5)}, {"s", Value("t")}});
  mixed.tiny = -3;
  const std::string mixed_text = to_json(mixed);
  EXPECT_EQ(mixed_text, R"({"cursor":"underline","scale":0.1,"ratio":1e-7,"tags":[],"counts":{"a":2,"b":-1},)"
                        R"("extra":{"n":1.5,"s":"t"},"tiny":-3})");
  for (Way way : kAll) EXPECT_EQ(outcome<Mixed>(way, mixed_text), "ok " + mixed_text) << way_name(way);
}

}  // namespace
}  // namespace qor::json
