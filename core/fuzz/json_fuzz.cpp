// Every reader of the record layer over arbitrary bytes: documents parsed
// for the request and the document routes, records read on all three
// routes, and ids. Whatever is accepted must write out as JSON that reads
// back to the same thing.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/json/record_impl.hpp"
#include "qor/prompts/prompt_response.hpp"

namespace {

using namespace qor;

enum class Color { Red, Green, LightBlue };
constexpr auto json_enum_names(Color) { return std::array<std::string_view, 3>{"red", "green", "lightBlue"}; }

struct Inner {
  std::optional<std::string> name;
  std::optional<Uuid> ref;
  friend bool operator==(const Inner&, const Inner&) = default;
  static constexpr auto json_fields() {
    return json::record("Inner", json::field("name", &Inner::name), json::field("ref", &Inner::ref));
  }
};

struct Sample {
  Uuid id;
  std::string label;
  std::int64_t at = 0;
  std::optional<std::uint16_t> port;
  Color color = Color::Red;
  std::vector<std::string> tags;
  Inner inner;
  std::map<std::string, std::int32_t> counts;
  bool enabled = false;
  float scale = 1;
  json::Value extra;
  friend bool operator==(const Sample&, const Sample&) = default;
  static constexpr auto json_fields() {
    return json::record("Sample", json::field("id", &Sample::id), json::field("label", &Sample::label),
                        json::field("at", &Sample::at), json::field("port", &Sample::port),
                        json::field("color", &Sample::color, json::defaulted),
                        json::field("tags", &Sample::tags, json::defaulted), json::field("inner", &Sample::inner),
                        json::field("counts", &Sample::counts, json::defaulted),
                        json::field("enabled", &Sample::enabled, json::null_as_default),
                        json::field("scale", &Sample::scale, json::defaulted),
                        json::field("extra", &Sample::extra, json::defaulted));
  }
};

[[noreturn]] void broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// A record that was read writes out as JSON that every route reads back
// to the same record.
template <class T>
void check_written(const T& record) {
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    const std::string text = json::to_json(record, layout);
    auto again = json::from_text<T>(text);
    if (!again || !(*again == record)) broken("a written record does not read back from text");
    auto value = json::parse_request(text);
    if (!value) broken("a written record is not JSON");
    auto from_request = json::from_request<T>(*value);
    if (!from_request || !(*from_request == record)) broken("a written record does not read back as a request");
  }
}

template <class T>
void read_everywhere(std::string_view text, const json::Value* request, const json::Value* document) {
  if (auto record = json::from_text<T>(text)) check_written(*record);
  if (request != nullptr) {
    if (auto record = json::from_request<T>(*request)) check_written(*record);
  }
  if (document != nullptr) {
    if (auto record = json::from_document<T>(*document)) check_written(*record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto request = json::parse_request(text);
  auto document = json::parse_document(text);
  if (request.has_value() != document.has_value()) broken("the two parses disagree on whether this is JSON");
  if (request) {
    const std::string written = json::to_string(*request);
    auto again = json::parse_request(written);
    if (!again || !(*again == *request)) broken("a written value does not parse back the same");
    auto indented = json::parse_request(json::to_string(*request, true));
    if (!indented || !(*indented == *request)) broken("an indented value does not parse back the same");
  }

  read_everywhere<Sample>(text, request ? &*request : nullptr, document ? &*document : nullptr);
  read_everywhere<PromptResponse>(text, request ? &*request : nullptr, document ? &*document : nullptr);
  read_everywhere<std::vector<std::optional<Color>>>(text, request ? &*request : nullptr,
                                                     document ? &*document : nullptr);

  if (size <= 64) {
    if (auto id = Uuid::parse(text)) {
      if (*Uuid::parse(id->to_string()) != *id) broken("an id does not read back");
    }
  }
  return 0;
}
