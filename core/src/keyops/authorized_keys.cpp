#include "qor/keyops/authorized_keys.hpp"

#include <chrono>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/remote/parsers.hpp"
#include "qor/remote/sudo.hpp"

namespace qor {
namespace {

constexpr std::string_view kReadLabel = "Reading ~/.ssh/authorized_keys";

// The file is created when missing, so that appending has a file to go to.
constexpr std::string_view kReadCreatingScript =
    "cd || exit 1\n"
    "umask 077\n"
    "if [ ! -d .ssh ]; then mkdir .ssh && chmod 700 .ssh || exit 1; fi\n"
    "if [ ! -e .ssh/authorized_keys ]; then : > .ssh/authorized_keys && chmod 600 .ssh/authorized_keys || exit 1; fi\n"
    "cat .ssh/authorized_keys";

// Taking a key out creates nothing: a missing file fails the read.
constexpr std::string_view kReadScript =
    "cd || exit 1\n"
    "cat .ssh/authorized_keys";

constexpr std::string_view kAppendScript =
    "cd || exit 1\n"
    "printf %s {0} >> .ssh/authorized_keys";

// The "x" on both sides keeps trailing line feeds significant, which a
// command substitution would drop.
constexpr std::string_view kWriteScript =
    "cd || exit 1\n"
    "f=.ssh/authorized_keys\n"
    "t=.ssh/authorized_keys.qor-tmp\n"
    "[ \"$(cat \"$f\"; echo x)\" = {0} ] || { echo 'authorized_keys changed while it was being edited' >&2; exit 3; }\n"
    "umask 077\n"
    "printf %s {1} > \"$t\" || exit 1\n"
    "if [ -L \"$f\" ]; then cat \"$t\" > \"$f\" && rm -f \"$t\"; else chmod 600 \"$t\" && mv -f \"$t\" \"$f\"; fi";

std::string with_values(std::string_view script, std::string_view first, std::string_view second = {}) {
  std::string out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script.substr(i, 3) == "{0}") {
      out += first;
      i += 2;
    } else if (script.substr(i, 3) == "{1}") {
      out += second;
      i += 2;
    } else {
      out += script[i];
    }
  }
  return out;
}

asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_step(RemoteTarget target, std::string script,
                                                                 std::string_view label) {
  if (script.size() > kMaxScriptBytes) {
    co_return refuse("~/.ssh/authorized_keys is too long to be edited here (" + std::to_string(script.size()) +
                     " bytes of script); it was left unchanged");
  }
  RemoteCommand command;
  command.command = std::move(script);
  command.timeout = std::chrono::seconds(60);
  auto ran = co_await run_remote_command(std::move(target), std::move(command));
  if (!ran) co_return tl::unexpected(ran.error().to_core());
  co_return step_check(std::move(*ran), label);
}

// The file's text exactly as it is on the host, or a refusal: the runner
// keeps at most its output limit and shows bytes that are not UTF-8 as
// U+FFFD, and neither may be written back as if it were the file.
tl::expected<std::string, CoreError> exact_text(RemoteOutput output) {
  if (output.truncated()) {
    return refuse("~/.ssh/authorized_keys is too long to be read whole; it was left unchanged");
  }
  if (output.out.find("\xEF\xBF\xBD") != std::string::npos || output.out.find('\0') != std::string::npos) {
    return refuse("~/.ssh/authorized_keys holds bytes that are not text; it was left unchanged");
  }
  return std::move(output.out);
}

// The line without its line end: a CR before the LF belongs to the end.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// sshd splits the fields of a key line at blanks and tabs only.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated field, and the rest after the blanks behind it.
std::string_view next_field(std::string_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string_view field = rest.substr(0, end);
  while (end < rest.size() && is_blank(rest[end])) ++end;
  rest.remove_prefix(end);
  return field;
}

// Steps over the options field as sshd does: blanks inside double quotes
// belong to it, and a backslash before a quote keeps that quote from
// ending the stretch. An unterminated quote makes the line unusable.
bool skip_options(std::string_view& rest) {
  std::size_t i = 0;
  bool quoted = false;
  for (; i < rest.size() && (quoted || !is_blank(rest[i])); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
      ++i;
    } else if (rest[i] == '"') {
      quoted = !quoted;
    }
  }
  if (quoted) return false;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  rest.remove_prefix(i);
  return true;
}

// The key type names that stand before key data; anything else in the
// first field is an options list.
bool is_key_type_word(std::string_view word) {
  static constexpr std::string_view kTypes[] = {
      "ssh-ed25519",          "ssh-rsa",      "ssh-dss", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
      "ecdsa-sha2-nistp521",  "rsa-sha2-256", "rsa-sha2-512", "sk-ecdsa-sha2-nistp256@openssh.com",
      "sk-ssh-ed25519@openssh.com"};
  const std::string plain = is_certificate_type(word) ? certified_type(word) : std::string(word);
  for (std::string_view type : kTypes) {
    if (plain == type) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> key_line_options(std::string_view line, std::string_view key_blob) {
  std::string_view rest = trim_white_space(line);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  // A line is "[options] type data [comment]", as sshd reads it: the key
  // data is the field after the type word, and only that field counts, so
  // a comment or an option value that happens to hold the key never does.
  std::string_view options;
  if (!is_key_type_word(next_field(rest))) {
    rest = trim_white_space(line);
    const std::string_view whole = rest;
    if (!skip_options(rest)) return std::nullopt;
    options = trim_white_space(whole.substr(0, whole.size() - rest.size()));
    if (!is_key_type_word(next_field(rest))) return std::nullopt;
  }
  if (next_field(rest) != key_blob) return std::nullopt;
  return options;
}

bool key_line_matches(std::string_view line, std::string_view key_blob) {
  return key_line_options(line, key_blob).has_value();
}

std::optional<std::string_view> key_options_in(std::string_view text, std::string_view key_blob) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto options = key_line_options(line, key_blob)) return options;
    at = end + 1;
  }
  return std::nullopt;
}

bool has_key_line(std::string_view text, std::string_view key_blob) { return key_options_in(text, key_blob).has_value(); }

KeyLinesRemoved remove_key_lines(std::string_view text, std::string_view key_blob) {
  KeyLinesRemoved out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, end - at);
    if (key_line_matches(without_line_end(line), key_blob)) {
      ++out.removed;
    } else {
      out.text += line;
    }
    at = end;
  }
  return out;
}

tl::expected<RemoteOutput, CoreError> step_check(RemoteOutput output, std::string_view label) {
  if (output.exit_status == 0u) return output;
  std::string message = std::string(label) + " failed";
  if (output.exit_status) message += " (exit status " + std::to_string(*output.exit_status) + ")";
  if (const std::string summary = output_summary(output); !summary.empty()) message += ": " + summary;
  return tl::unexpected(CoreError::connection(std::move(message)));
}

asio::awaitable<tl::expected<bool, CoreError>> authorized_keys_add(RemoteTarget target, PublicKeyInfo key,
                                                                   std::optional<std::string> options_of) {
  auto read = co_await run_step(target, std::string(kReadCreatingScript), kReadLabel);
  if (!read) co_return tl::unexpected(std::move(read.error()));
  // A line the runner dropped could hold the key: only a whole read says
  // that it is missing.
  if (read->truncated()) co_return refuse("~/.ssh/authorized_keys is too long to be read whole; it was left unchanged");
  const std::string& current = read->out;
  if (has_key_line(current, key.blob)) co_return false;
  std::string line = key.openssh + "\n";
  // A key that replaces one keeps what restricted it (from=, command=,
  // no-port-forwarding ...): a plain line would let the new key log in
  // from anywhere and forward ports.
  if (options_of) {
    const std::optional<std::string_view> options = key_options_in(current, *options_of);
    if (options && !options->empty()) line = std::string(*options) + " " + line;
  }
  if (!current.empty() && !current.ends_with('\n')) line.insert(line.begin(), '\n');
  auto appended = co_await run_step(std::move(target), with_values(kAppendScript, shell_quote(line)),
                                    "Adding the key to ~/.ssh/authorized_keys");
  if (!appended) co_return tl::unexpected(std::move(appended.error()));
  co_return true;
}

asio::awaitable<tl::expected<std::string, CoreError>> authorized_keys_read(RemoteTarget target) {
  auto read = co_await run_step(std::move(target), std::string(kReadScript), kReadLabel);
  if (!read) co_return tl::unexpected(std::move(read.error()));
  co_return exact_text(std::move(*read));
}

asio::awaitable<tl::expected<KeyRemoval, CoreError>> authorized_keys_remove(RemoteTarget target,
                                                                           std::string remove_blob,
                                                                           std::optional<std::string> keep_blob) {
  auto text = co_await authorized_keys_read(target);
  if (!text) co_return tl::unexpected(std::move(text.error()));
  KeyLinesRemoved edited = remove_key_lines(*text, remove_blob);
  if (edited.removed == 0) co_return KeyRemoval{0, std::move(*text)};
  if (keep_blob && !has_key_line(edited.text, *keep_blob)) {
    co_return refuse("the new key is not in authorized_keys, so the old one was not removed");
  }
  auto written = co_await authorized_keys_write(std::move(target), *text, std::move(edited.text));
  if (!written) co_return tl::unexpected(std::move(written.error()));
  co_return KeyRemoval{edited.removed, std::move(*text)};
}

asio::awaitable<tl::expected<void, CoreError>> authorized_keys_write(RemoteTarget target, std::string expected,
                                                                    std::string text) {
  const std::string script = with_values(kWriteScript, shell_quote(expected + "x"), shell_quote(text));
  auto written = co_await run_step(std::move(target), script, "Writing ~/.ssh/authorized_keys");
  if (!written) co_return tl::unexpected(std::move(written.error()));
  co_return tl::expected<void, CoreError>{};
}

}  // namespace qor
