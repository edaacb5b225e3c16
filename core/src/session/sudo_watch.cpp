#include "qor/session/sudo_watch.hpp"

#include <array>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (is_white_space(next_utf8_char(text, i))) return true;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }


std::string_view after_last_cr(std::string_view line) {
  const auto cr = line.rfind('\r');
  return cr == std::string_view::npos ? line : line.substr(cr + 1);
}

// Lines sudo itself prints between the command and a repeated prompt.
bool skipped_above_bare_prompt(std::string_view trimmed) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "We trust you have received the usual lecture",
      "Administrator. It usually boils down",
      "For security reasons, the password you type will not be visible",
      "#1)",
      "#2)",
      "#3)",
  };
  if (trimmed.empty() || eq_ignore_ascii_case(trimmed, "password:") || trimmed == "Sorry, try again.") return true;
  for (const auto prefix : kPrefixes) {
    if (trimmed.starts_with(prefix)) return true;
  }
  return false;
}

SudoPromptMatch classify_bare_prompt(std::string_view earlier) {
  constexpr int kMaxLines = 16;
  std::string_view rest = earlier;
  bool more = true;
  for (int used = 0; used < kMaxLines && more; ++used) {
    std::string_view line;
    const auto lf = rest.rfind('\n');
    if (lf == std::string_view::npos) {
      line = rest;
      more = false;
    } else {
      line = rest.substr(lf + 1);
      rest = rest.substr(0, lf);
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view part = after_last_cr(line);
    if (skipped_above_bare_prompt(trim_white_space(part))) continue;
    if (line_runs_sudo(part)) return {SudoPromptMatch::Kind::after_sudo, {}};
    return {};
  }
  return {};
}

std::string decode_tail(std::string_view bytes) { return from_utf8_lossy(bytes); }

// Hands each run of text that is no terminal control sequence or control
// character (tabs and line breaks count as text) to `visible`, in order.
template <class Visible>
void for_each_visible(std::string_view text, Visible&& visible) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      std::size_t next = i;
      const char32_t c = next_utf8_char(text, next);
      const bool kept = c == '\t' || c == '\n' || c == '\r';
      // C0 controls, DEL and the C1 controls U+0080 to U+009F go.
      const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
      if (kept || !control) visible(text.substr(i, next - i));
      i = next;
      continue;
    }
    // ESC at the very end is dropped.
    if (i + 1 >= text.size()) break;
    const char after = text[i + 1];
    switch (after) {
      case '#': case '%': case '(': case ')': case '*': case '+':
        i += 2;
        if (i < text.size()) next_utf8_char(text, i);
        break;
      case '[': {
        i += 2;
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
        if (i < text.size()) ++i;
        break;
      }
      case 'P': case 'X': case ']': case '^': case '_': {
        i += 2;
        while (i < text.size()) {
          if (text[i] == kBel) {
            ++i;
            break;
          }
          if (text[i] == kEsc) {
            if (i + 1 >= text.size()) {
              i = text.size();
            } else if (text[i + 1] == '\\') {
              i += 2;
            } else {
              // The character after this ESC is ordinary output again.
              ++i;
            }
            break;
          }
          ++i;
        }
        break;
      }
      default:
        i += 1;
        next_utf8_char(text, i);
        break;
    }
  }
}

// How the visible text of an output chunk ends, as far as a prompt is
// concerned: a prompt ends at a colon, perhaps followed by blanks.
enum class VisibleEnd {
  none,   // nothing but control sequences, control characters and blanks
  colon,  // a colon, perhaps followed by blanks
  other
};

VisibleEnd visible_end(std::string_view chunk) {
  char last = 0;
  for_each_visible(chunk, [&](std::string_view piece) {
    const auto end = piece.find_last_not_of(" \t");
    if (end != std::string_view::npos) last = piece[end];
  });
  if (last == 0) return VisibleEnd::none;
  return last == ':' ? VisibleEnd::colon : VisibleEnd::other;
}

}  // namespace

std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_visible(text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

SudoPromptMatch sudo_prompt_user(std::string_view text) {
  const auto lf = text.rfind('\n');
  std::string_view last = lf == std::string_view::npos ? text : text.substr(lf + 1);
  const std::string_view earlier = lf == std::string_view::npos ? std::string_view() : text.substr(0, lf);
  if (!last.empty() && last.back() == '\r') return {};
  last = after_last_cr(last);
  while (!last.empty() && is_blank(last.back())) last.remove_suffix(1);
  const std::string_view prompt = trim_white_space_start(last);
  if (prompt.size() < 8 || prompt.back() != ':') return {};

  constexpr std::string_view kSudoPrefix = "[sudo] ";
  if (prompt.starts_with(kSudoPrefix)) {
    const std::string_view inner = prompt.substr(kSudoPrefix.size(), prompt.size() - kSudoPrefix.size() - 1);
    const auto blank = inner.rfind(' ');
    const std::string_view whole = trim_white_space(inner);
    const std::string_view part = trim_white_space(blank == std::string_view::npos ? inner : inner.substr(blank + 1));
    if (part.empty() || part == whole) return {};
    return {SudoPromptMatch::Kind::named, std::string(part)};
  }
  if (prompt.size() > 11) {
    constexpr std::string_view kSuffix = "'s password:";
    if (prompt.size() <= kSuffix.size() || !prompt.ends_with(kSuffix)) return {};
    const std::string_view user = prompt.substr(0, prompt.size() - kSuffix.size());
    if (contains_white_space(user)) return {};
    return {SudoPromptMatch::Kind::named, std::string(user)};
  }
  if (eq_ignore_ascii_case(prompt, "password:")) return classify_bare_prompt(earlier);
  return {};
}

bool line_runs_sudo(std::string_view line) {
  constexpr std::string_view kWord = "sudo";
  constexpr std::string_view kBoundary = " \t&(;|`";
  constexpr std::string_view kBefore = "#$%&(;>`|";
  constexpr std::string_view kOrnament = "\xe2\x9d\xaf";  // U+276F
  for (auto pos = line.find(kWord); pos != std::string_view::npos; pos = line.find(kWord, pos + 1)) {
    const std::size_t end = pos + kWord.size();
    if (end < line.size() && !is_blank(line[end])) continue;
    if (pos == 0) return true;
    std::size_t start = pos;
    if (line[pos - 1] == '/') {
      const auto boundary = line.find_last_of(kBoundary, pos - 1);
      start = boundary == std::string_view::npos ? 0 : boundary + 1;
      if (line[start] != '/') continue;
      if (start == 0) return true;
    }
    std::size_t k = start;
    while (k > 0 && is_blank(line[k - 1])) --k;
    if (k == 0) return true;
    if (kBefore.find(line[k - 1]) != std::string_view::npos) return true;
    if (line.substr(0, k).ends_with(kOrnament)) return true;
  }
  return false;
}

bool sudo_prompt_waiting(std::string_view tail, std::string_view user) {
  const std::string_view expected = trim_white_space(user);
  if (expected.empty()) return false;
  const SudoPromptMatch match = sudo_prompt_user(strip_terminal_escapes(tail));
  switch (match.kind) {
    case SudoPromptMatch::Kind::none: return false;
    case SudoPromptMatch::Kind::after_sudo: return true;
    case SudoPromptMatch::Kind::named: return match.user == expected;
  }
  return false;
}

SudoPromptWatcher::Change SudoPromptWatcher::feed(std::string_view chunk, std::string_view user) {
  if (chunk.empty()) return Change::unchanged;
  ++chunk_count_;
  tail_.append(chunk);
  if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  // Only visible output decides: a chunk of control sequences alone (a
  // cursor blink, a new window title) leaves the text where it ended, and
  // only text that ends at a colon can end at a prompt, so only then is the
  // kept tail read again.
  bool now = false;
  switch (visible_end(chunk)) {
    case VisibleEnd::none: return Change::unchanged;
    case VisibleEnd::colon: now = sudo_prompt_waiting(decode_tail(tail_), user); break;
    case VisibleEnd::other: break;
  }
  if (now == waiting_) return Change::unchanged;
  waiting_ = now;
  return now ? Change::now_waiting : Change::now_not_waiting;
}

bool SudoPromptWatcher::is_waiting(std::string_view user) const {
  if (answered_at_ && *answered_at_ == chunk_count_) return false;
  return sudo_prompt_waiting(decode_tail(tail_), user);
}

}  // namespace qor
