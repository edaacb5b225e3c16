#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "qor/json/codec.hpp"

namespace qor {

// What an activity entry is about (activity_kinds.def). Rows store the
// kind's name, never its place in the list.
enum class ActivityKind : std::uint8_t {
#define QOR_ACTIVITY_KIND(name, text) name,
#include "qor/activity/activity_kinds.def"
#undef QOR_ACTIVITY_KIND
};

constexpr auto json_enum_names(ActivityKind) {
  return std::array<std::string_view, 0
#define QOR_ACTIVITY_KIND(name, text) +1
#include "qor/activity/activity_kinds.def"
#undef QOR_ACTIVITY_KIND
                    >{
#define QOR_ACTIVITY_KIND(name, text) std::string_view(text),
#include "qor/activity/activity_kinds.def"
#undef QOR_ACTIVITY_KIND
  };
}

// The name stored in the `kind` column.
std::string_view activity_kind_text(ActivityKind kind) noexcept;
// The kind a stored name stands for; a name this build does not know reads
// as `Other`, so rows written by a newer build stay readable.
ActivityKind activity_kind_from_text(std::string_view name) noexcept;

}  // namespace qor

extern template struct qor::json::Codec<qor::ActivityKind>;
