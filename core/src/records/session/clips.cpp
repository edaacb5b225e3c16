#include "qor/session/clips.hpp"

#include <algorithm>

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor {

std::string_view clip_source_text(ClipSource source) {
  return json_enum_names(source)[static_cast<std::size_t>(source)];
}

ClipSource clip_source_from_text(std::string_view text) {
  if (text == "terminal") return ClipSource::Terminal;
  if (text == "external") return ClipSource::External;
  return ClipSource::Manual;
}

namespace {

bool is_label_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '; }

// "-----BEGIN <label>PRIVATE KEY-----" with a label of capitals, digits and
// spaces, so every PEM private-key type counts, not only the ones named.
bool holds_pem_private_key(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "PRIVATE KEY-----";
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    std::size_t label = at + kBegin.size();
    while (label < text.size() && is_label_char(text[label]) && text.substr(label, kEnd.size()) != kEnd) ++label;
    if (text.substr(label, kEnd.size()) == kEnd) return true;
  }
  return false;
}

}  // namespace

bool holds_private_key(std::string_view text) {
  return holds_pem_private_key(text) || text.find("PuTTY-User-Key-File-") != std::string_view::npos ||
         text.find("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----") != std::string_view::npos;
}

std::optional<std::string> clip_capture_text(const AppSettings& settings, ClipSource source, std::string_view text) {
  if (settings.clips_paused) return std::nullopt;
  if (source == ClipSource::Terminal && !settings.clips_capture_terminal) return std::nullopt;
  if (source == ClipSource::External && !settings.clips_capture_external) return std::nullopt;
  const std::string_view kept = strip_trailing_line_breaks(text);
  if (trim_white_space(kept).empty()) return std::nullopt;
  if (char_count(kept) > settings.clips_max_chars) return std::nullopt;
  if (holds_private_key(kept)) return std::nullopt;
  return std::string(kept);
}

std::uint32_t clip_keep_count(const AppSettings& settings) {
  return std::max<std::uint32_t>(settings.clips_recent_limit, 1);
}

}  // namespace qor

template struct qor::json::Codec<qor::ClipSource>;
template struct qor::json::Codec<qor::Clip>;
template struct qor::json::Codec<qor::ClipInput>;
template struct qor::json::Codec<qor::ClipsChanged>;
