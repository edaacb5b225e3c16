#pragma once

// Highlight sets: named, ordered lists of rules that colour terminal output
// in the interface. The engine keeps the patterns and colours as text and
// never compiles or interprets them; only the interface runs them, so a
// pattern here costs nothing but its bytes.
//
// Six built-in sets live in code and are never stored; the user's own sets
// are one settings row, a JSON array read and written whole.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// Limits of a stored set.
inline constexpr std::size_t kHighlightNameMaxChars = 100;
inline constexpr std::size_t kHighlightRulesMax = 200;
inline constexpr std::size_t kHighlightPatternMaxChars = 1000;
inline constexpr std::size_t kHighlightSetsMax = 100;

// How a match is shown. A colour is "ansi:N" (an entry of the profile's
// palette) or a colour text of the interface; null leaves it unchanged.
struct HighlightStyle {
  std::optional<std::string> foreground;
  std::optional<std::string> background;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  friend bool operator==(const HighlightStyle&, const HighlightStyle&) = default;
  static constexpr auto json_fields() {
    return json::record("HighlightStyle", json::field("foreground", &HighlightStyle::foreground, json::defaulted),
                        json::field("background", &HighlightStyle::background, json::defaulted),
                        json::field("bold", &HighlightStyle::bold, json::defaulted),
                        json::field("italic", &HighlightStyle::italic, json::defaulted),
                        json::field("underline", &HighlightStyle::underline, json::defaulted));
  }
};

struct HighlightRule {
  Uuid id;  // nil asks for a new id when the set is saved
  std::string pattern;
  bool ignore_case = false;
  HighlightStyle style;
  bool enabled = true;

  friend bool operator==(const HighlightRule&, const HighlightRule&) = default;
  static constexpr auto json_fields() {
    return json::record("HighlightRule", json::field("id", &HighlightRule::id),
                        json::field("pattern", &HighlightRule::pattern),
                        json::field("ignoreCase", &HighlightRule::ignore_case),
                        json::field("style", &HighlightRule::style), json::field("enabled", &HighlightRule::enabled));
  }
};

struct HighlightSet {
  std::string id;  // "builtin:<word>" or "user:<uuid>"; empty asks for a new one
  std::string name;
  bool builtin = false;
  std::vector<HighlightRule> rules;

  friend bool operator==(const HighlightSet&, const HighlightSet&) = default;
  static constexpr auto json_fields() {
    return json::record("HighlightSet", json::field("id", &HighlightSet::id), json::field("name", &HighlightSet::name),
                        json::field("builtin", &HighlightSet::builtin), json::field("rules", &HighlightSet::rules));
  }
};

// The six sets shipped with the program, new values on every call. Their
// rule ids are fixed, so a profile or a copy made from them stays stable
// across calls and installations.
std::vector<HighlightSet> builtin_highlight_sets();

// Checks a set before it is stored and completes it in place: the name
// trimmed, an empty id replaced by "user:" and a new UUID, `builtin` false,
// nil rule ids replaced. Fails with InvalidInput at the first fault.
tl::expected<void, CoreError> validate_highlight_set(HighlightSet& set);

}  // namespace qor

extern template struct qor::json::Codec<qor::HighlightStyle>;
extern template struct qor::json::Codec<qor::HighlightRule>;
extern template struct qor::json::Codec<qor::HighlightSet>;
extern template struct qor::json::Codec<std::vector<qor::HighlightSet>>;
