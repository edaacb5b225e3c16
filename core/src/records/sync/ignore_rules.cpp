#include "qor/sync/ignore_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qor/base/text.hpp"

namespace qor {

struct Glob::Token {
  enum class Kind : std::uint8_t {
    Literal,
    AnyChar,
    Star,
    Class,
    // "**/" at the start: any number of leading components, none included.
    RecursivePrefix,
    // "/**" at the end: everything below.
    RecursiveSuffix,
    // "/**/" inside: one "/", or any components between two.
    RecursiveMiddle,
    // "**" as the whole pattern.
    Everything,
  };
  Kind kind = Kind::Literal;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

namespace {

using Token = Glob::Token;
using Kind = Token::Kind;
using Sequence = std::vector<Token>;

Token simple(Kind kind) {
  Token token;
  token.kind = kind;
  return token;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(next_utf8_char(text, i));
  return out;
}

std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// The pattern as alternative token sequences: braces expand into one
// sequence per alternative (they do not nest, so this stays small).
class Parser {
 public:
  explicit Parser(std::u32string pattern) : p_(std::move(pattern)) {}

  tl::expected<std::vector<Sequence>, std::string> parse() {
    std::vector<Sequence> out{Sequence{}};
    std::size_t i = 0;
    while (i < p_.size()) {
      const char32_t c = p_[i];
      if (c == U'{') {
        auto group = parse_group(i);
        if (!group) return tl::unexpected(std::move(group.error()));
        std::vector<Sequence> next;
        for (const Sequence& head : out) {
          for (const Sequence& alternative : *group) {
            Sequence joined = head;
            joined.insert(joined.end(), alternative.begin(), alternative.end());
            next.push_back(std::move(joined));
          }
        }
        out = std::move(next);
        continue;
      }
      if (c == U'}') return tl::unexpected(std::string("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"));
      Sequence piece;
      if (auto ok = parse_one(i, piece, false); !ok) return tl::unexpected(std::move(ok.error()));
      for (Sequence& head : out) append(head, piece);
    }
    return out;
  }

 private:
  // Adds tokens, folding a "/" before a recursive suffix or middle into it.
  static void append(Sequence& into, const Sequence& piece) {
    for (const Token& token : piece) {
      if ((token.kind == Kind::RecursiveSuffix || token.kind == Kind::RecursiveMiddle) && !into.empty() &&
          into.back().kind == Kind::Literal && into.back().c == U'/') {
        into.pop_back();
      }
      into.push_back(token);
    }
  }

  tl::expected<std::vector<Sequence>, std::string> parse_group(std::size_t& i) {
    ++i;  // "{"
    std::vector<Sequence> alternatives;
    Sequence current;
    while (i < p_.size()) {
      const char32_t c = p_[i];
      if (c == U'{') return tl::unexpected(std::string("nested alternate groups are not allowed"));
      if (c == U',' || c == U'}') {
        // An empty alternative matches nothing rather than the empty text.
        if (!current.empty()) alternatives.push_back(std::move(current));
        current.clear();
        ++i;
        if (c == U'}') return alternatives;
        continue;
      }
      Sequence piece;
      if (auto ok = parse_one(i, piece, true); !ok) return tl::unexpected(std::move(ok.error()));
      append(current, piece);
    }
    return tl::unexpected(std::string("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
  }

  bool boundary_before(std::size_t i) const {
    return i == 0 || p_[i - 1] == U'/' || p_[i - 1] == U'{' || p_[i - 1] == U',';
  }
  bool boundary_after(std::size_t i, bool in_group) const {
    return i >= p_.size() || p_[i] == U'/' || (in_group && (p_[i] == U',' || p_[i] == U'}'));
  }

  tl::expected<void, std::string> parse_one(std::size_t& i, Sequence& out, bool in_group) {
    const char32_t c = p_[i];
    if (c == U'*') {
      if (i + 1 < p_.size() && p_[i + 1] == U'*') {
        if (!boundary_before(i) || !boundary_after(i + 2, in_group)) {
          return tl::unexpected(std::string("invalid use of **; must be one path component"));
        }
        const bool at_start = i == 0;
        const bool at_end = i + 2 >= p_.size();
        Token token;
        if (at_start && at_end) {
          token.kind = Kind::Everything;
          i += 2;
        } else if (at_start && p_[i + 2] == U'/') {
          token.kind = Kind::RecursivePrefix;
          i += 3;
        } else if (at_end) {
          token.kind = Kind::RecursiveSuffix;
          i += 2;
        } else if (p_[i + 2] == U'/' && i > 0 && p_[i - 1] == U'/') {
          token.kind = Kind::RecursiveMiddle;
          i += 3;
        } else {
          // "**" beside a brace or comma: any text, "/" included.
          token.kind = Kind::Everything;
          i += 2;
        }
        out.push_back(token);
        return {};
      }
      out.push_back(simple(Kind::Star));
      ++i;
      return {};
    }
    if (c == U'?') {
      out.push_back(simple(Kind::AnyChar));
      ++i;
      return {};
    }
    if (c == U'[') return parse_class(i, out);
    Token token;
    token.kind = Kind::Literal;
    token.c = c;
    out.push_back(token);
    ++i;
    return {};
  }

  tl::expected<void, std::string> parse_class(std::size_t& i, Sequence& out) {
    Token token;
    token.kind = Kind::Class;
    std::size_t j = i + 1;
    if (j < p_.size() && (p_[j] == U'!' || p_[j] == U'^')) {
      token.negated = true;
      ++j;
    }
    bool first = true;
    for (;;) {
      if (j >= p_.size()) return tl::unexpected(std::string("unclosed character class; missing ']'"));
      const char32_t c = p_[j];
      if (c == U']' && !first) break;
      first = false;
      if (j + 2 < p_.size() && p_[j + 1] == U'-' && p_[j + 2] != U']') {
        const char32_t last = p_[j + 2];
        if (last < c) return tl::unexpected("invalid range; '" + encode(c) + "' > '" + encode(last) + "'");
        token.ranges.emplace_back(c, last);
        j += 3;
        continue;
      }
      token.ranges.emplace_back(c, c);
      ++j;
    }
    i = j + 1;
    out.push_back(std::move(token));
    return {};
  }

  std::u32string p_;
};

bool class_matches(const Token& token, char32_t c) {
  bool in = false;
  for (const auto& [first, last] : token.ranges) {
    if (c >= first && c <= last) {
      in = true;
      break;
    }
  }
  return in != token.negated;
}

// A walk over the text with the set of places the pattern can be at, so
// that a pattern with many stars costs its length times the text's, never
// a backtracking search. Each token has three places: 0 before it, and for
// the recursive tokens 1 and 2 inside it.
bool match_from(const Token* t, const Token* end, const char32_t* s, const char32_t* se) {
  const std::size_t n = static_cast<std::size_t>(end - t);
  const std::size_t width = 3 * (n + 1);
  std::vector<char> now(width, 0), next(width, 0);
  auto at = [](std::size_t i, int sub) { return 3 * i + static_cast<std::size_t>(sub); };
  // The places reachable without reading: a star, "**" and a leading "**/"
  // may match nothing.
  auto close = [&](std::vector<char>& set) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!set[at(i, 0)]) continue;
      const Kind kind = t[i].kind;
      if (kind == Kind::Star || kind == Kind::RecursivePrefix || kind == Kind::Everything) set[at(i + 1, 0)] = 1;
    }
  };
  now[at(0, 0)] = 1;
  close(now);
  for (const char32_t* p = s; p != se; ++p) {
    const char32_t c = *p;
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    auto go = [&](std::size_t i, int sub) {
      next[at(i, sub)] = 1;
      any = true;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Token& token = t[i];
      if (now[at(i, 0)]) {
        switch (token.kind) {
          case Kind::Literal:
            if (c == token.c) go(i + 1, 0);
            break;
          case Kind::AnyChar:
            if (c != U'/') go(i + 1, 0);
            break;
          case Kind::Class:
            if (c != U'/' && class_matches(token, c)) go(i + 1, 0);
            break;
          case Kind::Star:
            if (c != U'/') go(i, 0);
            break;
          case Kind::RecursivePrefix:
            go(i, 0);
            if (c == U'/') go(i + 1, 0);
            break;
          case Kind::RecursiveMiddle:
            if (c == U'/') {
              go(i + 1, 0);
              go(i, 1);
            }
            break;
          case Kind::RecursiveSuffix:
            if (c == U'/') go(i, 1);
            break;
          case Kind::Everything:
            go(i, 0);
            break;
        }
      }
      if (now[at(i, 1)]) {
        if (token.kind == Kind::RecursiveMiddle) {
          go(i, 1);
          if (c == U'/') go(i + 1, 0);
        } else {
          go(i, 2);
        }
      }
      if (now[at(i, 2)]) go(i, 2);
    }
    if (!any) return false;
    close(next);
    now.swap(next);
  }
  if (now[at(n, 0)]) return true;
  for (std::size_t i = 0; i < n; ++i) {
    if (now[at(i, 2)]) return true;
  }
  return false;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view path) {
  for (const Glob& glob : globs) {
    if (glob.matches(path)) return true;
  }
  return false;
}

}  // namespace

tl::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  Parser parser(decode(pattern));
  auto sequences = parser.parse();
  if (!sequences) return tl::unexpected("error parsing glob '" + std::string(pattern) + "': " + sequences.error());
  // The alternatives are kept one after the other, each ended by a marker
  // token: a Literal holding U+FFFFFFFF, which no decoded text holds.
  auto tokens = std::make_shared<std::vector<Token>>();
  for (Sequence& sequence : *sequences) {
    tokens->insert(tokens->end(), sequence.begin(), sequence.end());
    Token end;
    end.kind = Kind::Literal;
    end.c = static_cast<char32_t>(0xFFFFFFFF);
    tokens->push_back(end);
  }
  Glob glob;
  glob.tokens_ = std::move(tokens);
  return glob;
}

bool Glob::matches(std::string_view path) const {
  const std::u32string text = decode(path);
  const Token* begin = tokens_->data();
  const Token* const all_end = begin + tokens_->size();
  while (begin != all_end) {
    const Token* end = begin;
    while (!(end->kind == Kind::Literal && end->c == static_cast<char32_t>(0xFFFFFFFF))) ++end;
    if (match_from(begin, end, text.data(), text.data() + text.size())) return true;
    begin = end + 1;
  }
  return false;
}

bool IgnoreRules::is_ignored(std::string_view relative_path, bool is_dir) const {
  if (relative_path == ".qor-trash") return true;
  const std::size_t slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  // Only this program's own temporaries ("." + name + ".qorsync"): a
  // user's "report.txt.qorsync" is a file like any other.
  if (name.size() > 9 && name.front() == '.' && ends_with(name, ".qorsync")) return true;
  if (ends_with(name, ".qorpart")) return true;
  if (any_matches(rules_, relative_path)) return true;
  return is_dir && any_matches(folder_rules_, relative_path);
}

tl::expected<IgnoreRules, CoreError> compile_ignore_rules(const std::vector<std::string>& rules) {
  IgnoreRules out;
  for (const std::string& entry : rules) {
    std::string_view rule = trim_white_space(entry);
    if (rule.empty() || rule.front() == '#') continue;
    if (rule.front() == '!') {
      return tl::unexpected(
          CoreError::invalid_input("ignore rule " + quoted_rule(rule) + ": exceptions (!) are not supported"));
    }
    bool folders_only = false;
    if (rule.back() == '/') {
      folders_only = true;
      rule.remove_suffix(1);
    }
    std::string pattern;
    if (!rule.empty() && rule.front() == '/') {
      while (!rule.empty() && rule.front() == '/') rule.remove_prefix(1);
      pattern = std::string(rule);
    } else if (rule.find('/') != std::string_view::npos) {
      pattern = std::string(rule);
    } else {
      pattern = "**/" + std::string(rule);
    }
    auto glob = Glob::compile(pattern);
    if (!glob) return tl::unexpected(CoreError::invalid_input("ignore rule " + quoted_rule(entry) + ": " + glob.error()));
    (folders_only ? out.folder_rules_ : out.rules_).push_back(std::move(*glob));
  }
  return out;
}

bool sync_housekeeping_path(std::string_view path) {
  return path.find(".qor-trash") != std::string_view::npos || ends_with(path, ".qorsync");
}

std::string quoted_rule(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace qor
