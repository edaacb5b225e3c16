#include "qor/activity/activity.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

std::string_view activity_kind_text(ActivityKind kind) noexcept {
  static constexpr auto names = json_enum_names(ActivityKind{});
  return names[static_cast<std::size_t>(kind)];
}

ActivityKind activity_kind_from_text(std::string_view name) noexcept {
  static constexpr auto names = json_enum_names(ActivityKind{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<ActivityKind>(i);
  }
  return ActivityKind::Other;
}

std::uint32_t activity_page_size(std::uint32_t limit) noexcept {
  if (limit == 0) return kDefaultActivityPage;
  return limit > kMaxActivityPage ? kMaxActivityPage : limit;
}

}  // namespace qor

template struct qor::json::Codec<qor::ActivityKind>;
template struct qor::json::Codec<qor::ActivityEntry>;
template struct qor::json::Codec<qor::ActivityQuery>;
template struct qor::json::Codec<qor::ActivityPage>;
template struct qor::json::Codec<qor::ActivityAdded>;
