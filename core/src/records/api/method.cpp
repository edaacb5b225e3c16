#include "qor/api/method.hpp"

#include <algorithm>

namespace qor::api {
namespace {

struct NameEntry {
  std::string_view name;
  Method method;
};

// The names in byte order, for a binary search: every request looks one up.
constexpr auto kByName = [] {
  std::array<NameEntry, kMethodCount> entries{};
  for (std::size_t i = 0; i < kMethodCount; ++i) entries[i] = {kMethodNames[i], static_cast<Method>(i)};
  std::sort(entries.begin(), entries.end(), [](const NameEntry& a, const NameEntry& b) { return a.name < b.name; });
  return entries;
}();

static_assert(std::adjacent_find(kByName.begin(), kByName.end(),
                                 [](const NameEntry& a, const NameEntry& b) { return a.name == b.name; }) ==
                  kByName.end(),
              "every method name is given once");

}  // namespace

std::optional<Method> find_method(std::string_view name) {
  const auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                                   [](const NameEntry& entry, std::string_view key) { return entry.name < key; });
  if (it == kByName.end() || it->name != name) return std::nullopt;
  return it->method;
}

}  // namespace qor::api
