#include "qor/session/highlight.hpp"

#include <string_view>

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<HighlightStyle>;
template struct json::Codec<HighlightRule>;
template struct json::Codec<HighlightSet>;
template struct json::Codec<std::vector<HighlightSet>>;

namespace {

constexpr std::string_view kBuiltinPrefix = "builtin:";
constexpr std::string_view kUserPrefix = "user:";

// A built-in rule's id: bytes 68 69 6c 69 ("hili"), eleven zero bytes, and
// the rule's number, so the same rule has the same id everywhere.
Uuid builtin_rule_id(std::uint8_t number) {
  Uuid::Bytes bytes{};
  bytes[0] = 0x68;
  bytes[1] = 0x69;
  bytes[2] = 0x6c;
  bytes[3] = 0x69;
  bytes[15] = number;
  return Uuid(bytes);
}

struct BuiltinRule {
  std::string_view pattern;
  bool ignore_case;
  std::string_view foreground;
  bool bold;
  bool underline;
};

struct BuiltinSet {
  std::string_view key;
  std::string_view name;
  std::size_t first_rule;  // index into kBuiltinRules
  std::size_t rule_count;
};

// Rules in number order (the first is number 1).
constexpr BuiltinRule kBuiltinRules[] = {
    {R"p(\b(?:error|errors|err|failed|failure|fail|fatal|critical|crit|panic|denied|refused|exception|)p"
     R"p(traceback|segfault|unreachable)\b)p",
     true, "ansi:9", true, false},
    {R"p(\b(?:warn|warning|warnings|deprecated|timeout|timed out|retrying)\b)p", true, "ansi:11", false, false},
    {R"p(\b(?:ok|okay|success|successful|successfully|succeeded|passed|done|complete|completed|)p"
     R"p(active \(running\)|enabled|running)\b)p",
     true, "ansi:10", false, false},
    {R"p(\b(?:inactive \(dead\)|disabled|stopped|not found|no such file)\b)p", true, "ansi:13", false, false},
    {R"p(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)(?:/(?:3[0-2]|[12]?\d))?(?::\d{1,5})?\b)p",
     false, "ansi:14", false, false},
    {R"p(\b(?:[0-9a-f]{1,4}:){2,7}(?::|[0-9a-f]{1,4})(?:/\d{1,3})?\b)p", true, "ansi:14", false, false},
    {R"p(\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b)p", true, "ansi:13", false, false},
    {R"p(\b(?:https?|ftp|ssh|sftp)://[^\s"'<>`]+)p", true, "ansi:12", false, true},
    {R"p((?<![\w/.~-])(?:~|\.{1,2})?/(?:[\w.@+-]+/)*[\w.@+-]+/?)p", false, "ansi:6", false, false},
    {R"p(\b\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?\b)p", false, "ansi:8",
     false, false},
    {R"p(\b(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) {1,2}\d{1,2} \d{2}:\d{2}:\d{2}\b)p", false, "ansi:8",
     false, false},
};

constexpr BuiltinSet kBuiltinSets[] = {
    {"errors", "Errors and warnings", 0, 2}, {"success", "Success and failure words", 2, 2},
    {"network", "IP and MAC addresses", 4, 3}, {"urls", "URLs", 7, 1},
    {"paths", "File paths", 8, 1},             {"timestamps", "Timestamps", 9, 2},
};

HighlightRule make_rule(std::size_t index) {
  const BuiltinRule& source = kBuiltinRules[index];
  HighlightRule rule;
  rule.id = builtin_rule_id(static_cast<std::uint8_t>(index + 1));
  rule.pattern = std::string(source.pattern);
  rule.ignore_case = source.ignore_case;
  rule.style.foreground = std::string(source.foreground);
  rule.style.bold = source.bold;
  rule.style.underline = source.underline;
  rule.enabled = true;
  return rule;
}

tl::expected<void, CoreError> check_name(HighlightSet& set) {
  set.name = std::string(trim_white_space(set.name));
  const std::size_t chars = char_count(set.name);
  if (chars == 0 || chars > kHighlightNameMaxChars) return refuse("enter a name (up to 100 characters)");
  return {};
}

tl::expected<void, CoreError> check_id(HighlightSet& set) {
  const std::string_view id = set.id;
  if (id.empty()) {
    set.id = std::string(kUserPrefix) + Uuid::v4().to_string();
    return {};
  }
  if (id.starts_with(kBuiltinPrefix)) return refuse("built-in sets cannot be changed; save a copy instead");
  if (id.starts_with(kUserPrefix)) return {};
  return refuse("invalid set id");
}

tl::expected<void, CoreError> check_rules(HighlightSet& set) {
  if (set.rules.size() > kHighlightRulesMax) return refuse("too many rules (200 at most)");
  for (HighlightRule& rule : set.rules) {
    if (rule.id.is_nil()) rule.id = Uuid::v4();
    // Only the check trims; the pattern is kept as sent, since leading or
    // trailing spaces can be part of what it matches.
    if (trim_white_space(rule.pattern).empty() || char_count(rule.pattern) > kHighlightPatternMaxChars) {
      return refuse("every rule needs a pattern (up to 1000 characters)");
    }
  }
  return {};
}

}  // namespace

std::vector<HighlightSet> builtin_highlight_sets() {
  std::vector<HighlightSet> sets;
  sets.reserve(std::size(kBuiltinSets));
  for (const BuiltinSet& source : kBuiltinSets) {
    HighlightSet set;
    set.id = std::string(kBuiltinPrefix) + std::string(source.key);
    set.name = std::string(source.name);
    set.builtin = true;
    for (std::size_t i = 0; i < source.rule_count; ++i) set.rules.push_back(make_rule(source.first_rule + i));
    sets.push_back(std::move(set));
  }
  return sets;
}

tl::expected<void, CoreError> validate_highlight_set(HighlightSet& set) {
  if (auto ok = check_name(set); !ok) return ok;
  if (auto ok = check_id(set); !ok) return ok;
  set.builtin = false;
  return check_rules(set);
}

}  // namespace qor
