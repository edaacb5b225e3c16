// Checks over the engine's own sources that no single test of a feature
// makes: every reply kind is sent by some method handler, every event is
// published by some operation, and every kind of activity entry is recorded
// by some operation. A kind added without its sender fails here, not in a
// user's window.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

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
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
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
  // Outside the event bus itself, which only names the kinds.
  const std::string publishers =
      engine_sources([](const std::filesystem::path& path) { return *path.begin() != "events"; });
  ASSERT_GT(publishers.size(), 100'000u);
  for (const auto kind : json_enum_names(EventKind{})) {
    const bool listed = kEventsNonePublishes.contains(kind);
    EXPECT_EQ(names(publishers, enumerator("EventKind", kind)), !listed)
        << kind << (listed ? " is published, yet listed as published by none" : " is published by no operation");
  }
}

TEST(EngineSources, EveryActivityKindIsRecordedBySomeOperation) {
  // Outside the activity log itself, whose reader falls back on `other` for a
  // kind it does not know.
  const std::string operations =
      engine_sources([](const std::filesystem::path& path) { return *path.begin() != "activity"; });
  ASSERT_GT(operations.size(), 100'000u);
  for (const auto kind : json_enum_names(ActivityKind{})) {
    if (kind == "other") continue;
    EXPECT_TRUE(names(operations, enumerator("ActivityKind", kind))) << kind << " is recorded by no operation";
  }
}

}  // namespace
}  // namespace qor
