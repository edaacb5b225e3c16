#pragma once

// A pair's ignore rules: glob patterns over paths relative to the pair's
// folders ("src/app/main.c"), compiled once per run and asked once per
// scanned entry. Besides the user's rules the sync's own artefacts are
// always left out: the trash folder ".qor-trash" at the root, the
// application's hidden temporaries ("." + name + ".qorsync") and the
// transfer queue's ".qorpart" files.
//
// The dialect: case-sensitive; "*" and "?" never match "/"; "**" is a whole
// component ("**/x", "x/**", "x/**/y") matching any number of components;
// [...] classes, negated by a leading "!" or "^", with ranges; {a,b}
// alternatives, not nested; a backslash is an ordinary character. A rule
// without "/" matches its last component at any depth, one with a "/"
// (leading or inner) is anchored at the root, and one ending in "/" names
// folders only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"

namespace qor {

// One compiled pattern.
class Glob {
 public:
  // Fails with the matcher's own text: "error parsing glob '<pattern>': <reason>".
  static tl::expected<Glob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view path) const;

  struct Token;

 private:
  std::shared_ptr<const std::vector<Token>> tokens_;
};

class IgnoreRules {
 public:
  bool is_ignored(std::string_view relative_path, bool is_dir) const;

 private:
  friend tl::expected<IgnoreRules, CoreError> compile_ignore_rules(const std::vector<std::string>& rules);
  std::vector<Glob> rules_;
  std::vector<Glob> folder_rules_;
};

// Blank entries and "#" comments are skipped; a rule starting with "!" is
// refused, as is a pattern that does not compile (InvalidInput).
tl::expected<IgnoreRules, CoreError> compile_ignore_rules(const std::vector<std::string>& rules);

// What the change watchers skip: a path inside any ".qor-trash", or ending
// ".qorsync".
bool sync_housekeeping_path(std::string_view path);

// The text in double quotes, with quotes, backslashes and control
// characters escaped (\t, \r, \n, \u{..}).
std::string quoted_rule(std::string_view text);

}  // namespace qor
