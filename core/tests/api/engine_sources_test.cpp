// Checks over the engine's own sources that no single test of a feature
// makes: every reply kind is sent by some method handler, every event is
// published by some operation, and every kind of activity entry is recorded
// by some operation. A kind added without its sender fails here, not in a
// user's window. And the headers every handler and module includes stay
// light, so that a small handler file compiles in a moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/api/response.hpp"
#include "qor/events/events.hpp"

namespace qor {
namespace {

// The text of the engine's .cpp files whose path passes `keep`.
template <typename Keep>
std::string engine_sources(Keep keep) {
  std::string sources;
  const std::filesystem::path root(QOR_CORE_SOURCE_DIR);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Headers too: a runner's inline steps publish as much as its sources.
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    if (!keep(entry.path().lexically_relative(root))) continue;
    std::ifstream file(entry.path());
    std::ostringstream text;
    text << file.rdbuf();
    sources += text.str();
  }
  return sources;
}

// An enumerator as the engine's code names it: `Type::` and the JSON name
// with its first letter in capitals.
std::string enumerator(std::string_view type, std::string_view json_name) {
  std::string name(json_name);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return std::string(type) + "::" + name;
}

// Whether `name` stands in `text` as a whole word.
bool names(const std::string& text, const std::string& name) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const auto end = at + name.size();
    const char after = end < text.size() ? text[end] : ' ';
    if (std::isalnum(static_cast<unsigned char>(after)) == 0 && after != '_') return true;
  }
  return false;
}

// Kinds no handler answers with, each with the reason.
const std::map<std::string, std::string, std::less<>> kKindsNoMethodAnswers = {
    {"syncStatus", "a pair's status reaches the page in the syncStatusChanged event; listSyncStatus answers all"},
};

TEST(EngineSources, EveryReplyKindIsSentBySomeHandler) {
  // The method files, where every handler stands.
  const std::string handlers =
      engine_sources([](const std::filesystem::path& path) { return path.filename().string().ends_with("_methods.cpp"); });
  ASSERT_GT(handlers.size(), 100'000u);
  for (const auto kind : api::kResponseKindNames) {
    if (kind == "unit") continue;  // Response::unit()
    const bool listed = kKindsNoMethodAnswers.contains(kind);
    EXPECT_EQ(names(handlers, enumerator("ResponseKind", kind)), !listed)
        << kind << (listed ? " is sent, yet listed as sent by none" : " is sent by no handler");
  }
}

// Events no operation publishes, each with the reason.
const std::map<std::string, std::string, std::less<>> kEventsNonePublishes = {
    {"transferChanged", "the queue's changes go out in batches, as transfersChanged with its sequence number"},
    {"transferRemoved", "removals go out in transfersChanged's removed and removedGroups"},
};

TEST(EngineSources, EveryEventIsPublishedBySomeOperation) {
  // Outside the event bus itself, which only names the kinds (the pending
  // prompts beside it, in events/prompts/, publish theirs).
  const std::string publishers =
      engine_sources([](const std::filesystem::path& path) { return path.parent_path() != "events"; });
  ASSERT_GT(publishers.size(), 100'000u);
  for (const auto kind : json_enum_names(EventKind{})) {
    const bool listed = kEventsNonePublishes.contains(kind);
    EXPECT_EQ(names(publishers, enumerator("EventKind", kind)), !listed)
        << kind << (listed ? " is published, yet listed as published by none" : " is published by no operation");
  }
}

TEST(EngineSources, EveryActivityKindIsRecordedBySomeOperation) {
  // Outside the activity log itself (its rows, its records, whose reader
  // falls back on `other` for a kind it does not know, and its handlers).
  const std::string operations = engine_sources([](const std::filesystem::path& path) {
    const std::string folder = path.parent_path().generic_string();
    return folder != "activity" && folder != "records/activity" && folder != "engine/modules/activity";
  });
  ASSERT_GT(operations.size(), 100'000u);
  for (const auto kind : json_enum_names(ActivityKind{})) {
    if (kind == "other") continue;
    EXPECT_TRUE(names(operations, enumerator("ActivityKind", kind))) << kind << " is recorded by no operation";
  }
}

// Where `text` has a co_await as an operand of a conditional expression
// ("c ? co_await a : b", "c ? a : co_await b"): g++ 12 copies the result of
// such an expression bit by bit, so a string held inline in it points into
// the coroutine's frame once the frame is gone. Case labels followed by a
// co_await are not conditional expressions.
std::vector<std::size_t> conditional_co_awaits(const std::string& text) {
  std::vector<std::size_t> lines;
  const auto line_of = [&](std::size_t at) {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  };
  for (auto at = text.find("co_await"); at != std::string::npos; at = text.find("co_await", at + 1)) {
    auto before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1])) != 0) --before;
    if (before == 0) continue;
    const char op = text[before - 1];
    if (op == '?') {
      lines.push_back(line_of(at));
    } else if (op == ':' && (before < 2 || text[before - 2] != ':')) {
      const auto line_start = text.rfind('\n', before - 1);
      auto first = line_start == std::string::npos ? 0 : line_start + 1;
      while (first < before && std::isspace(static_cast<unsigned char>(text[first])) != 0) ++first;
      const std::string_view head(text.data() + first, before - first);
      if (!head.starts_with("case ") && !head.starts_with("default")) lines.push_back(line_of(at));
    }
  }
  return lines;
}

TEST(EngineSources, NoCoAwaitIsAnOperandOfAConditionalExpression) {
  EXPECT_EQ(conditional_co_awaits("auto n = c ? co_await a() : b;"), std::vector<std::size_t>{1});
  EXPECT_EQ(conditional_co_awaits("auto n = c ? a\n    : co_await b();"), std::vector<std::size_t>{2});
  EXPECT_TRUE(conditional_co_awaits("case Kind::close: co_await c.close(); x = y::z; co_await w;").empty());

  const std::filesystem::path top = std::filesystem::path(QOR_CORE_SOURCE_DIR) / ".." / "..";
  std::size_t files = 0;
  for (const char* folder : {"core/src", "core/include", "desktop/src"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top / folder)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
      ++files;
      std::ifstream file(entry.path());
      std::ostringstream text;
      text << file.rdbuf();
      for (const std::size_t line : conditional_co_awaits(text.str()))
        ADD_FAILURE() << entry.path().lexically_relative(top).string() << ":" << line
                      << ": a co_await in a conditional expression; await into a variable in an if/else";
    }
  }
  EXPECT_GT(files, 300u);
}

// Every header `header` includes, directly or through the project's own
// headers: project headers by their path below core/include or core/src,
// system headers in angle brackets. Conditional includes count too.
std::set<std::string> included_by(const std::string& header) {
  const std::filesystem::path src(QOR_CORE_SOURCE_DIR);
  const std::filesystem::path roots[] = {src / ".." / "include", src};
  std::set<std::string> seen;
  std::vector<std::string> todo{header};
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    for (const auto& root : roots) {
      std::ifstream file(root / name);
      if (!file) continue;
      for (std::string line; std::getline(file, line);) {
        const auto hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line[hash] != '#') continue;
        const auto word = line.find_first_not_of(" \t", hash + 1);
        if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
        const auto open = line.find_first_of("\"<", word + 7);
        if (open == std::string::npos) continue;
        const auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos) continue;
        const std::string target = line.substr(open + 1, close - open - 1);
        if (line[open] == '<') {
          seen.insert("<" + target + ">");
        } else if (seen.insert(target).second) {
          todo.push_back(target);
        }
      }
      break;
    }
  }
  return seen;
}

// What a file of plain handlers includes names the runtime's coroutines and
// the activity kinds by declarations only: Asio alone preprocesses to some
// 80,000 lines, and a new activity kind should recompile the files that
// record activity, not every module.
TEST(EngineSources, TheHeadersEveryHandlerIncludesBringNeitherAsioNorTheActivityKinds) {
  const std::set<std::string> probe = included_by("qor/runtime/runtime.hpp");
  EXPECT_TRUE(probe.count("<asio/awaitable.hpp>") || probe.count("<asio.hpp>")) << "the walk no longer sees Asio";
  EXPECT_TRUE(included_by("qor/activity/activity_input.hpp").count("qor/activity/activity_kinds.def"))
      << "the walk no longer sees the activity kinds";

  for (const char* header : {"module/method_registry.hpp", "qor/module/module_context.hpp", "qor/module/module.hpp",
                             "qor/module/plain_module.hpp"}) {
    SCOPED_TRACE(header);
    const std::set<std::string> reached = included_by(header);
    EXPECT_GT(reached.size(), 3u);
    for (const std::string& name : reached) {
      EXPECT_FALSE(name.starts_with("<asio")) << name;
      EXPECT_NE(name, "qor/runtime/runtime.hpp");
      EXPECT_NE(name, "qor/activity/activity_kinds.def");
    }
  }
}

}  // namespace
}  // namespace qor
