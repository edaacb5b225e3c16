#include "qor/remote/parsers.hpp"

#include <limits>
#include <vector>

#include "qor/base/text.hpp"

namespace qor {
namespace {

// The lines of a text split at LF, a CR before the LF belonging to the line
// end; a last line without LF counts, a final LF adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const auto end = lf == std::string_view::npos ? text.size() : lf;
    auto line = text.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

bool is_char_boundary(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string marker_value(std::string_view text, std::string_view prefix) {
  for (const auto raw : split_lines(text)) {
    const auto line = trim_white_space(raw);
    if (line.substr(0, prefix.size()) == prefix && line.size() >= prefix.size())
      return std::string(trim_white_space(line.substr(prefix.size())));
  }
  return {};
}

std::optional<std::int64_t> parse_i64_in_range(std::string_view text, std::size_t start, std::size_t end) {
  if (start > end || end > text.size()) return std::nullopt;
  if (!is_char_boundary(text, start) || !is_char_boundary(text, end)) return std::nullopt;
  auto stretch = text.substr(start, end - start);
  bool negative = false;
  if (!stretch.empty() && (stretch.front() == '+' || stretch.front() == '-')) {
    negative = stretch.front() == '-';
    stretch.remove_prefix(1);
  }
  if (stretch.empty()) return std::nullopt;
  // Accumulated as a negative number so that the smallest value fits; a
  // stretch too long for 64 bits gives nothing.
  std::int64_t value = 0;
  for (const char c : stretch) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

tl::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  auto refuse = [&] { return tl::make_unexpected("\"" + std::string(text) + "\" is not a port (1\u2013" "65535)."); };
  auto rest = trim_white_space(text);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return refuse();
  std::uint64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return refuse();
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return refuse();
  }
  if (value < 1 || value > 65535) return refuse();
  return static_cast<std::uint16_t>(value);
}

std::string output_summary(const RemoteOutput& output) {
  const std::string_view chosen = trim_white_space(output.err).empty() ? output.out : output.err;
  std::string joined;
  for (const auto raw : split_lines(chosen)) {
    const auto line = trim_white_space(raw);
    if (line.empty()) continue;
    if (!joined.empty()) joined += " / ";
    joined += line;
  }
  constexpr std::size_t kLimit = 400;
  if (char_count(joined) <= kLimit) return joined;
  return std::string(first_chars(joined, kLimit)) + "\u2026";
}

}  // namespace qor
