#include "qor/activity/activity_input.hpp"

#include <chrono>
#include <unordered_set>

namespace qor {

ActivityInput::ActivityInput(ActivityKind k, std::string s) : kind(k), summary(std::move(s)) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  at = ms < 0 ? 0 : ms;
}

json::Value::Member activity_hosts_member(const std::vector<Uuid>& ids) {
  json::Value::Array texts;
  texts.reserve(ids.size());
  // An import names tens of thousands of hosts: repeats are found in a set.
  std::unordered_set<Uuid> written;
  written.reserve(ids.size());
  for (const Uuid& id : ids) {
    if (!written.insert(id).second) continue;
    texts.emplace_back(id.to_string());
  }
  return json::Value::Member{"hostIds", json::Value(std::move(texts))};
}

}  // namespace qor
