// The four central lists (methods, reply kinds, events, activity kinds), read
// here from their .def files line by line: each line's enumerator has the
// line's place as its value, its name is the enumerator in lower camel case,
// and the name leads back to the enumerator on the route that reads it.
// Requests, replies, stored activity rows and the page depend on both.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qor/activity/activity_kind.hpp"
#include "qor/api/method.hpp"
#include "qor/api/response.hpp"
#include "qor/events/events.hpp"

namespace qor {
namespace {

struct Line {
  std::string_view enumerator;
  std::string_view name;
  std::size_t value;
};

#define QOR_METHOD(e, n) Line{#e, n, static_cast<std::size_t>(api::Method::e)},
const std::vector<Line> kMethodLines = {
#include "qor/api/methods.def"
};
#undef QOR_METHOD

#define QOR_RESPONSE_KIND(e, n) Line{#e, n, static_cast<std::size_t>(api::ResponseKind::e)},
const std::vector<Line> kResponseLines = {
#include "qor/api/response_kinds.def"
};
#undef QOR_RESPONSE_KIND

#define QOR_EVENT(e, n) Line{#e, n, static_cast<std::size_t>(EventKind::e)},
const std::vector<Line> kEventLines = {
#include "qor/events/events.def"
};
#undef QOR_EVENT

#define QOR_ACTIVITY_KIND(e, n) Line{#e, n, static_cast<std::size_t>(ActivityKind::e)},
const std::vector<Line> kActivityLines = {
#include "qor/activity/activity_kinds.def"
};
#undef QOR_ACTIVITY_KIND

std::string lower_first(std::string_view enumerator) {
  std::string out(enumerator);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// What every list holds to, and `back(value, name)` for its own way back
// from a name: the request decoder's lookup, the JSON reader, the stored
// column's reader.
template <class Back>
void expect_list(const std::vector<Line>& lines, std::size_t count, Back back) {
  ASSERT_EQ(lines.size(), count);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    SCOPED_TRACE(std::string(line.enumerator));
    EXPECT_EQ(line.value, i);
    EXPECT_EQ(line.name, lower_first(line.enumerator));
    EXPECT_TRUE(names.insert(line.name).second) << "given twice";
    back(line.value, line.name);
  }
}

TEST(NameLists, MethodsAreFoundByTheirNames) {
  expect_list(kMethodLines, api::kMethodCount, [](std::size_t value, std::string_view name) {
    const auto method = static_cast<api::Method>(value);
    EXPECT_EQ(api::method_name(method), name);
    EXPECT_EQ(api::find_method(name), method);
  });
}

TEST(NameLists, ReplyKindsAreWrittenByTheirNames) {
  expect_list(kResponseLines, api::kResponseKindCount, [](std::size_t value, std::string_view name) {
    const auto kind = static_cast<api::ResponseKind>(value);
    EXPECT_EQ(api::response_kind_name(kind), name);
    if (kind != api::ResponseKind::Unit) {
      EXPECT_EQ(api::response_to_json(api::Response::of_json(kind, "0")),
                R"({"kind":")" + std::string(name) + R"(","value":0})");
    }
  });
}

TEST(NameLists, EventsAreWrittenAndReadByTheirNames) {
  expect_list(kEventLines, json_enum_names(EventKind{}).size(), [](std::size_t value, std::string_view name) {
    const auto kind = static_cast<EventKind>(value);
    const std::string quoted = "\"" + std::string(name) + "\"";
    EXPECT_EQ(event_json(Event(kind)), R"({"event":)" + quoted + "}");
    EXPECT_EQ(json::to_json(kind), quoted);
    EXPECT_EQ(json::from_text<EventKind>(quoted), kind);
  });
}

TEST(NameLists, ActivityKindsAreStoredAndReadByTheirNames) {
  expect_list(kActivityLines, json_enum_names(ActivityKind{}).size(), [](std::size_t value, std::string_view name) {
    const auto kind = static_cast<ActivityKind>(value);
    EXPECT_EQ(activity_kind_text(kind), name);
    EXPECT_EQ(activity_kind_from_text(name), kind);
    EXPECT_EQ(json::from_text<ActivityKind>("\"" + std::string(name) + "\""), kind);
  });
}

// A line added anywhere but at the end renumbers every line after it: these
// hold the first, the last and a stored default at their numbers.
TEST(NameLists, EntriesKeepTheirPlaces) {
  EXPECT_EQ(static_cast<int>(api::Method::VaultStatus), 0);
  EXPECT_EQ(static_cast<int>(api::Method::ListActivity), 21);
  EXPECT_EQ(static_cast<int>(api::Method::FsReadLink), 169);
  EXPECT_EQ(static_cast<int>(api::ResponseKind::Unit), 0);
  EXPECT_EQ(static_cast<int>(api::ResponseKind::Keystore), 81);
  EXPECT_EQ(static_cast<int>(EventKind::VaultChanged), 0);
  EXPECT_EQ(static_cast<int>(EventKind::TransfersChanged), 46);
  EXPECT_EQ(static_cast<int>(ActivityKind::SessionOpened), 0);
  EXPECT_EQ(static_cast<int>(ActivityKind::Other), 22);
  EXPECT_EQ(static_cast<int>(ActivityKind::SessionLogStarted), 40);
}

}  // namespace
}  // namespace qor
