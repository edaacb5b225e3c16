#include "qor/activity/activity_input.hpp"

#include <algorithm>
#include <chrono>

namespace qor {

ActivityInput::ActivityInput(ActivityKind k, std::string s) : kind(k), summary(std::move(s)) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  at = ms < 0 ? 0 : ms;
}

json::Value::Member activity_hosts_member(const std::vector<Uuid>& ids) {
  json::Value::Array texts;
  std::vector<Uuid> written;
  for (const Uuid& id : ids) {
    if (std::find(written.begin(), written.end(), id) != written.end()) continue;
    written.push_back(id);
    texts.emplace_back(id.to_string());
  }
  return json::Value::Member{"hostIds", json::Value(std::move(texts))};
}

}  // namespace qor
