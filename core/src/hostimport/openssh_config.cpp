// Reading an OpenSSH client configuration: the Host blocks and the few
// keywords that make a saved host, with their arguments read as the client
// reads them (quotes, escapes, comments at the end of a line, the tokens of
// HostName and IdentityFile, the first value of a keyword winning). Settings
// before the first Host line and inside Match blocks apply to nothing;
// included files are not read. A value the client would refuse is left out
// with a note naming its line.

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "import_text.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/jump_host_text.hpp"
#include "qor/hostimport/openssh_import.hpp"

namespace qor {
namespace {

using namespace hostimport_detail;

struct Line {
  std::string_view keyword;
  std::string_view value;
};

// "Keyword value", "Keyword=value" and "Keyword = value" all read alike.
Line split_keyword(std::string_view line) {
  std::size_t end = find_white_space(line);
  if (const std::size_t equals = line.find('='); equals < end) end = equals;
  if (end == std::string_view::npos) return {line, {}};
  std::string_view value = line.substr(end);
  for (;;) {
    const std::string_view rest = trim_white_space_start(value);
    if (rest.starts_with('=')) {
      value = rest.substr(1);
    } else {
      value = rest;
      break;
    }
  }
  return {line.substr(0, end), trim_white_space(value)};
}

// The arguments of a line as the client splits them: words between blanks
// and tabs; a word starting with "#" ends the line; double or single quotes
// keep blanks inside one word and are dropped; a backslash escapes a quote,
// a backslash or (outside quotes) a blank. None for a quote left open.
std::optional<std::vector<std::string>> split_arguments(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (text[i] == '#') break;
    std::string word;
    char quote = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (c == '\\' && (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))) {
        word.push_back(next);
        ++i;
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    }
    if (quote != 0) return std::nullopt;
    words.push_back(std::move(word));
  }
  return words;
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The local user's name and home folder, for "%u", "%d" and a "%r" without
// a User line.
struct LocalUser {
  std::string name;
  std::string home;
  std::string uid;
  std::string host;
};

LocalUser local_user() {
  LocalUser user;
  user.uid = std::to_string(::getuid());
  if (const passwd* entry = ::getpwuid(::getuid())) {
    user.name = entry->pw_name;
    user.home = entry->pw_dir;
  }
  if (const char* home = std::getenv("HOME"); home && *home) user.home = home;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) user.host = host;
  return user;
}

// A value with its "%x" tokens (and, where the keyword takes them,
// "${NAME}" variables of the environment) replaced, or why the client
// refuses the whole value: its first token it does not know, or a variable
// that is unset or not closed.
struct Expanded {
  std::string text;
  std::optional<std::string> refused;
};

template <class Lookup>
Expanded expand_tokens(std::string_view keyword, std::string_view value, bool variables, Lookup&& lookup) {
  Expanded out;
  const auto refuse = [&](std::string why) {
    out.refused = std::move(why);
    return out;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (variables && value.substr(i).starts_with("${")) {
      const std::size_t close = value.find('}', i + 2);
      if (close == std::string_view::npos) return refuse("${ is not closed");
      const std::string name(value.substr(i + 2, close - i - 2));
      if (name.empty()) return refuse("${} names no variable");
      const char* found = std::getenv(name.c_str());
      if (!found) return refuse("${" + name + "} has no value");
      out.text += found;
      i = close;
      continue;
    }
    if (value[i] != '%') {
      out.text.push_back(value[i]);
      continue;
    }
    if (i + 1 == value.size()) return refuse("% is not a token " + std::string(keyword) + " knows");
    const char key = value[++i];
    if (key == '%') {
      out.text.push_back('%');
    } else if (auto replacement = lookup(key)) {
      out.text += *replacement;
    } else {
      return refuse(std::string("%") + key + " is not a token " + std::string(keyword) + " knows");
    }
  }
  return out;
}

// "%C": the client's hash of a connection, the SHA-1 in hexadecimal of the
// local host name, the remote host, port and user written one after the
// other.
std::string connection_hash(const std::string& local_host, const std::string& host, const std::string& port,
                            const std::string& user) {
  const std::string joined = local_host + host + port + user;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// One name of a Host line with what the parser still needs for it.
struct PendingEntry {
  OpenSshHostEntry entry;
  bool proxy_decided = false;  // a ProxyJump or ProxyCommand came first; later ones are ignored
  std::vector<std::pair<std::size_t, std::string>> identity_files;  // line, value as written
  std::optional<std::string> host_key_alias;  // the first HostKeyAlias, for "%k"
};

class ConfigReader {
 public:
  OpenSshConfig read(std::string_view text) {
    text = skip_byte_order_mark(text);
    std::size_t number = 0;
    for (std::string_view raw : split_lines(text)) {
      ++number;
      read_line(number, trim_white_space(raw));
    }
    close_block();
    return std::move(out_);
  }

 private:
  std::string at(std::size_t number) const { return "line " + std::to_string(number) + ": "; }

  void read_line(std::size_t number, std::string_view line) {
    if (line.empty() || line.starts_with('#')) return;
    const auto [keyword, value] = split_keyword(line);
    if (eq_ignore_ascii_case(keyword, "Include")) {
      out_.notes.push_back(at(number) + "Include " + std::string(value));
      return;
    }
    if (eq_ignore_ascii_case(keyword, "Match")) {
      close_block();
      out_.notes.push_back(at(number) + "Match block");
      skipping_ = true;
      return;
    }
    const bool host = eq_ignore_ascii_case(keyword, "Host");
    if (!host && (skipping_ || block_.empty() || !is_host_setting(keyword))) return;
    auto words = split_arguments(value);
    if (!words) {
      out_.notes.push_back(at(number) + std::string(keyword) + ": a quote is not closed; the line is left out");
      if (host) close_block();
      return;
    }
    if (host) {
      start_block(number, *words);
    } else {
      apply_setting(number, keyword, *words);
    }
  }

  static bool is_host_setting(std::string_view keyword) {
    for (const std::string_view known :
         {"HostName", "User", "Port", "IdentityFile", "ProxyJump", "ProxyCommand", "HostKeyAlias"}) {
      if (eq_ignore_ascii_case(keyword, known)) return true;
    }
    return false;
  }

  void start_block(std::size_t number, const std::vector<std::string>& names) {
    close_block();
    skipping_ = false;
    for (const std::string& name : names) {
      if (is_wildcard_pattern(name)) {
        out_.notes.push_back("Host " + name + " (wildcard pattern)");
      } else if (name.empty()) {
        out_.notes.push_back(at(number) + "Host \"\": an empty name is left out");
      } else if (has_control(name)) {
        out_.notes.push_back(at(number) + "Host: a name with control characters is left out");
      } else {
        block_.push_back(PendingEntry{OpenSshHostEntry{.name = name}});
      }
    }
  }

  // A keyword that takes one value: the value, or none after a note.
  std::optional<std::string> single_value(std::size_t number, std::string_view keyword,
                                          const std::vector<std::string>& words, bool empty_allowed = false) {
    if (words.size() > 1) {
      out_.notes.push_back(at(number) + std::string(keyword) + " takes one value; the line is left out");
      return std::nullopt;
    }
    if (words.empty() || words.front().empty()) {
      if (empty_allowed) return std::string();
      out_.notes.push_back(at(number) + std::string(keyword) + " needs a value; the line is left out");
      return std::nullopt;
    }
    if (has_control(words.front())) {
      out_.notes.push_back(at(number) + std::string(keyword) + ": a value with control characters is left out");
      return std::nullopt;
    }
    return words.front();
  }

  void apply_setting(std::size_t number, std::string_view keyword, const std::vector<std::string>& words) {
    if (eq_ignore_ascii_case(keyword, "HostName")) {
      // An empty HostName still counts as given, so a later one is not taken.
      const auto value = single_value(number, keyword, words, true);
      if (!value) return;
      for (PendingEntry& pending : block_) set_host_name(number, pending, *value);
    } else if (eq_ignore_ascii_case(keyword, "User")) {
      const auto value = single_value(number, keyword, words);
      if (!value) return;
      for (PendingEntry& pending : block_) {
        if (!pending.entry.user) pending.entry.user = *value;
      }
    } else if (eq_ignore_ascii_case(keyword, "Port")) {
      const auto value = single_value(number, keyword, words);
      if (!value) return;
      const auto port = parse_port_text(*value);
      if (!port) {
        out_.notes.push_back(at(number) + "Port " + *value + " is not a port from 1 to 65535; the line is left out");
        return;
      }
      for (PendingEntry& pending : block_) {
        if (!pending.entry.port) pending.entry.port = port;
      }
    } else if (eq_ignore_ascii_case(keyword, "IdentityFile")) {
      const auto value = single_value(number, keyword, words);
      if (!value) return;
      for (PendingEntry& pending : block_) pending.identity_files.emplace_back(number, *value);
    } else if (eq_ignore_ascii_case(keyword, "HostKeyAlias")) {
      const auto value = single_value(number, keyword, words);
      if (!value) return;
      for (PendingEntry& pending : block_) {
        if (!pending.host_key_alias) pending.host_key_alias = *value;
      }
    } else if (eq_ignore_ascii_case(keyword, "ProxyJump")) {
      // Hops may be written with blanks after their commas.
      std::string joined;
      for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
      const auto value = single_value(number, keyword, {joined});
      if (!value) return;
      for (PendingEntry& pending : block_) {
        if (pending.proxy_decided) continue;
        pending.proxy_decided = true;
        if (!eq_ignore_ascii_case(*value, "none")) pending.entry.proxy_jump = jump_hops(*value);
      }
    } else if (eq_ignore_ascii_case(keyword, "ProxyCommand")) {
      // The client takes whichever of the two comes first; a command is
      // not imported, and a later ProxyJump does not stand in for it.
      for (PendingEntry& pending : block_) pending.proxy_decided = true;
    }
  }

  // HostName knows "%h", the name the host is called by, and "%%".
  void set_host_name(std::size_t number, PendingEntry& pending, const std::string& value) {
    if (pending.entry.host_name) return;
    const std::string& alias = pending.entry.name;
    Expanded expanded = expand_tokens("HostName", value, false, [&](char key) -> std::optional<std::string> {
      if (key == 'h') return alias;
      return std::nullopt;
    });
    if (expanded.refused) {
      out_.notes.push_back(at(number) + "HostName " + value + ": " + *expanded.refused + "; the line is left out");
      return;
    }
    pending.entry.host_name = std::move(expanded.text);
  }

  static std::vector<std::string> jump_hops(std::string_view value) {
    std::vector<std::string> hops;
    for (;;) {
      const std::size_t comma = value.find(',');
      hops.emplace_back(trim_white_space(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    return hops;
  }

  // "~user/" at the start names that user's home folder; "~/" stays for
  // the credential to expand when the key is read.
  std::optional<std::string> expand_other_home(std::size_t number, const std::string& path) {
    if (!path.starts_with('~') || path.starts_with("~/") || path == "~") return path;
    const std::size_t slash = path.find('/');
    const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) {
      out_.notes.push_back(at(number) + "IdentityFile " + path + ": there is no user " + name +
                           "; the line is left out");
      return std::nullopt;
    }
    return std::string(entry->pw_dir) + (slash == std::string::npos ? "" : path.substr(slash));
  }

  // The tokens IdentityFile knows, from the host's own settings and the
  // local user, and the environment's variables. The client compares and
  // expands host names in lower case, so "%h", "%C" and an alias in "%k"
  // are lower case; "%n" and "%k" without an alias keep the name as
  // written.
  void expand_identity_files(PendingEntry& pending) {
    if (pending.identity_files.empty()) return;
    if (!local_) local_ = local_user();
    const OpenSshHostEntry& entry = pending.entry;
    const std::string host =
        ascii_lower(entry.host_name && !entry.host_name->empty() ? *entry.host_name : entry.name);
    const std::string short_host = local_->host.substr(0, local_->host.find('.'));
    const std::string port = std::to_string(entry.port.value_or(22));
    const std::string remote_user = entry.user.value_or(local_->name);
    const auto lookup = [&](char key) -> std::optional<std::string> {
      switch (key) {
        case 'C': return connection_hash(local_->host, host, port, remote_user);
        case 'd': return local_->home;
        case 'h': return host;
        case 'i': return local_->uid;
        case 'k': return pending.host_key_alias ? ascii_lower(*pending.host_key_alias) : entry.name;
        case 'L': return short_host;
        case 'l': return local_->host;
        case 'n': return entry.name;
        case 'p': return port;
        case 'r': return remote_user;
        case 'u': return local_->name;
        default: return std::nullopt;
      }
    };
    for (const auto& [number, value] : pending.identity_files) {
      auto path = expand_other_home(number, value);
      if (!path) continue;
      Expanded expanded = expand_tokens("IdentityFile", *path, true, lookup);
      if (expanded.refused) {
        out_.notes.push_back(at(number) + "IdentityFile " + value + ": " + *expanded.refused +
                             "; the line is left out");
        continue;
      }
      pending.entry.identity_files.push_back(std::move(expanded.text));
    }
  }

  void close_block() {
    for (PendingEntry& pending : block_) {
      expand_identity_files(pending);
      out_.entries.push_back(std::move(pending.entry));
    }
    block_.clear();
  }

  OpenSshConfig out_;
  std::vector<PendingEntry> block_;
  bool skipping_ = false;
  std::optional<LocalUser> local_;
};

}  // namespace

OpenSshConfig parse_openssh_config(std::string_view text) { return ConfigReader().read(text); }

}  // namespace qor
