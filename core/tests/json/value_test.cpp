// Parsing whole documents, and the writer's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qor/json/value.hpp"
#include "qor/json/writer.hpp"

namespace qor::json {
namespace {

TEST(Parse, NumbersKeepTheirKind) {
  struct Row {
    std::string text;
    Value::Kind kind;
    std::string written;
  };
  const std::vector<Row> rows{
      {"0", Value::Kind::Unsigned, "0"},
      {"18446744073709551615", Value::Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::Float, "1.8446744073709552e19"},
      {"-1", Value::Kind::Signed, "-1"},
      {"-9223372036854775808", Value::Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::Float, "-9.223372036854776e18"},
      {"-0", Value::Kind::Float, "-0.0"},
      {"1.0", Value::Kind::Float, "1.0"},
      {"1E2", Value::Kind::Float, "100.0"},
      {"2.5e-3", Value::Kind::Float, "0.0025"},
      {"1e-400", Value::Kind::Float, "0.0"},
  };
  for (const Row& row : rows) {
    auto value = parse(row.text);
    ASSERT_TRUE(value) << row.text << ": " << value.error().text();
    EXPECT_EQ(value->kind(), row.kind) << row.text;
    EXPECT_EQ(to_string(*value), row.written) << row.text;
  }
}

TEST(Parse, RepeatedKeysAndKeyOrder) {
  const std::string text = R"({"b":1,"a":2,"b":3})";
  EXPECT_EQ(to_string(*parse_request(text)), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(to_string(*parse_document(text)), R"({"b":3,"a":2})");
  EXPECT_EQ(to_string(*parse(text, {Duplicates::Keep, true})), R"({"a":2,"b":1,"b":3})");
  EXPECT_EQ(to_string(*parse(text, {Duplicates::LastWins, true})), R"({"a":2,"b":3})");
  // Many keys take the sorting path.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  const Value merged = *parse_document(many);
  ASSERT_EQ(merged.as_object().size(), 20u);
  EXPECT_EQ(merged.as_object()[0].key, "k0");
  EXPECT_EQ(merged.as_object()[0].value, Value(20));
  EXPECT_EQ(merged.as_object()[19].value, Value(39));
  EXPECT_EQ(*merged.find("k7"), Value(27));
}

TEST(Parse, StringsAndEscapes) {
  const Value value = *parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\uD83D\uDE00", "é😀", ""])");
  ASSERT_TRUE(value.is_array());
  const auto& elements = value.as_array();
  EXPECT_EQ(elements[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(elements[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(elements[2].as_string(), elements[1].as_string());
  EXPECT_EQ(elements[3].as_string(), "");
  EXPECT_EQ(to_string(value), R"(["\"\\/\b\f\n\r\t","é😀","é😀",""])");
}

TEST(Parse, FailuresCarryTheirPlace) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::vector<Row> rows{
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"[\"\\u12\"]", "invalid escape at line 1 column 7"},
      {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\xC3\"", "invalid unicode code point at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"1.5e", "EOF while parsing a value at line 1 column 4"},
      {"[1e+99999999999999999999]", "number out of range at line 1 column 24"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const Row& row : rows) {
    auto value = parse(row.text);
    ASSERT_FALSE(value) << row.text;
    EXPECT_EQ(value.error().text(), row.error) << row.text;
  }
}

TEST(Parse, LimitsHold) {
  EXPECT_EQ(parse(std::string(127, '[') + std::string(127, ']'))->kind(), Value::Kind::Array);
  auto deep = parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  auto big = parse("[1,2,3]", {Duplicates::Keep, false, 6});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "the JSON text is too large: 7 bytes, at most 6 are read");
}

// A budget of four times the text: a text of a few large values fits in it,
// one of the same size made of many small containers does not, whatever
// their kind, and is refused before it takes the memory.
TEST(Parse, TheValueBudgetRefusesTextsOfManySmallValues) {
  const auto repeated = [](std::string_view open, std::string_view item, std::size_t n, std::string_view close) {
    std::string text(open);
    for (std::size_t i = 0; i < n; ++i) text += std::string(i == 0 ? "" : ",") + std::string(item);
    return text + std::string(close);
  };
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  } cases[] = {
      {"one long string", "[\"" + std::string(30000, 'x') + "\"]", true},
      {"long keys and values", repeated("{", "\"" + std::string(40, 'k') + "\":\"" + std::string(60, 'v') + "\"", 300, "}"), true},
      {"empty arrays", repeated("[", "[]", 10000, "]"), false},
      {"empty objects", repeated("[", "{}", 10000, "]"), false},
      {"short members", repeated("{", "\"\":0", 6000, "}"), false},
      {"zeros", repeated("[", "0", 15000, "]"), false},
  };
  for (const Case& c : cases) {
    ParseOptions options{Duplicates::LastWins};
    EXPECT_TRUE(parse(c.text, options)) << c.name;
    options.max_value_bytes = 4 * c.text.size();
    auto bounded = parse(c.text, options);
    EXPECT_EQ(bounded.has_value(), c.fits) << c.name;
    if (!bounded) {
      EXPECT_EQ(bounded.error().message(), kValueTooLarge) << c.name;
    }
  }
}

TEST(Write, FloatsInShortestForm) {
  struct Row {
    double value;
    std::string text;
  };
  const std::vector<Row> doubles{
      {0.0, "0.0"},       {-0.0, "-0.0"},        {1.0, "1.0"},           {0.1, "0.1"},
      {-2.5, "-2.5"},     {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"},
      {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},     {1.25e-7, "1.25e-7"},   {123456.789, "123456.789"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const Row& row : doubles) {
    std::string out;
    append_float(out, row.value);
    EXPECT_EQ(out, row.text) << row.text;
  }
  struct FloatRow {
    float value;
    std::string text;
  };
  const std::vector<FloatRow> floats{
      {0.1f, "0.1"},       {1.0f, "1.0"},   {16777216.0f, "16777216.0"}, {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},     {3.4028235e38f, "3.4028235e38"}, {0.000001f, "0.000001"}, {1e-7f, "1e-7"},
      {33.333332f, "33.333332"},
  };
  for (const FloatRow& row : floats) {
    std::string out;
    append_float(out, row.value);
    EXPECT_EQ(out, row.text) << row.text;
  }
  std::string out;
  Writer writer(out);
  writer.begin_array();
  writer.number(std::numeric_limits<double>::infinity());
  writer.number(std::nanf(""));
  writer.end_array();
  EXPECT_EQ(out, "[null,null]");
}

TEST(Write, StringsAreEscapedAndKeptUtf8) {
  std::string out;
  append_escaped(out, std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/é😀", 17));
  EXPECT_EQ(out, R"("\"\\\b\f\n\r\t\u0001\u001f)" "\x7f" R"(/é😀")");
  out.clear();
  // Bytes that are not UTF-8 never reach the text: each goes as its own
  // escape, a lone surrogate no UTF-8 text can hold.
  append_escaped(out, "a\xFF" "b\xC3");
  EXPECT_EQ(out, R"("a\udcffb\udcc3")");
}

// Long texts are checked several bytes at a time: a byte that needs an
// escape is found wherever it falls among plain ones.
TEST(Write, EscapesAreFoundAtEveryPlaceInALongText) {
  const std::pair<std::string, std::string> bytes[] = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {"\n", R"(\n)"}, {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"}, {"\xFF", R"(\udcff)"}, {"\xC3", R"(\udcc3)"}, {"é", "é"},
      {"\x7f", "\x7f"}, {" ", " "}, {"!", "!"}, {"#", "#"}, {"[", "["}, {"]", "]"}, {"~", "~"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const auto& [byte, escaped] : bytes) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      std::string out;
      append_escaped(out, plain.substr(0, at) + byte + plain.substr(at));
      EXPECT_EQ(out, "\"" + plain.substr(0, at) + escaped + plain.substr(at) + "\"") << at;
    }
  }
}

// A name from a host may be any bytes. Two different names never write the
// same text (a byte that is not UTF-8 and the U+FFFD that replaced it once
// shared one), and the text reads back to the very bytes.
TEST(Write, BytesThatAreNotUtf8ReadBackWhole) {
  const std::vector<std::string> names{"bad\xFFname", "bad\xEF\xBF\xBDname", "caf\xE9", "caf\xC3\xA9",
                                       std::string("\x80\xC3\x28\xED\xA0\x80\xF4\x90\x80\x80", 10)};
  std::vector<std::string> texts;
  for (const std::string& name : names) {
    std::string text;
    append_escaped(text, name);
    for (const std::string& other : texts) EXPECT_NE(text, other) << text;
    texts.push_back(text);
    auto back = parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(back->as_string(), name) << text;
  }
  // Only the escapes of the bytes 0x80 to 0xFF stand for a byte; the other
  // lone surrogates stay refused.
  for (const char* text : {R"("\udc7f")", R"("\udc00")", R"("\udd80")", R"("\udfff")"}) {
    auto value = parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().text(), "lone leading surrogate in hex escape at line 1 column 7") << text;
  }
}

TEST(Write, IndentedLayout) {
  const Value value = *parse(R"({"a":[1,{"b":[]},{}],"c":{"d":null},"e":[]})");
  EXPECT_EQ(to_string(value, true),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    },\n    {}\n  ],\n  \"c\": {\n    \"d\": null\n  },\n"
            "  \"e\": []\n}");
  EXPECT_EQ(to_string(Value(Value::Array{}), true), "[]");
  EXPECT_EQ(to_string(Value("x"), true), "\"x\"");
}

TEST(ValueType, CopyMoveAndCompare) {
  Value a = *parse(R"({"k":["s",1,-1,1.5,true,null]})");
  Value b = a;
  EXPECT_EQ(a, b);
  Value c = std::move(b);
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(a, c);
  c.as_object()[0].value.as_array()[0] = Value("t");
  EXPECT_NE(a, c);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(-5).kind(), Value::Kind::Signed);
  EXPECT_EQ(Value(5).kind(), Value::Kind::Unsigned);
  EXPECT_EQ(a.find("missing"), nullptr);
}

}  // namespace
}  // namespace qor::json
