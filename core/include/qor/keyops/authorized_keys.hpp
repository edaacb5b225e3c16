#pragma once

// A login's ~/.ssh/authorized_keys: recognising the lines that hold a key,
// and the three edits made on the host as the login's own user (append,
// take out, rewrite whole), each one script through the command runner.
//
// A rewrite writes back what was read, so a read that could not be taken
// byte for byte (cut at the runner's output limit, or holding bytes that
// are not text) is refused before anything is written.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/remote/runner.hpp"

namespace qor {

// Does one authorized_keys line hold the key (its base64 data)? Read as sshd
// reads it, "[options] type data [comment]": the data field after the key
// type word must equal it. Options may hold quoted blanks; a comment, an
// option value and a commented-out line never match.
bool key_line_matches(std::string_view line, std::string_view key_blob);
// The options field of a line that holds the key, as written ("" when the
// line has none); none when the line does not hold the key.
std::optional<std::string_view> key_line_options(std::string_view line, std::string_view key_blob);
// True when some line of the text holds the key.
bool has_key_line(std::string_view text, std::string_view key_blob);
// The options of the first line of the text that holds the key.
std::optional<std::string_view> key_options_in(std::string_view text, std::string_view key_blob);

struct KeyLinesRemoved {
  std::string text;  // every other line unchanged, with its own line end
  std::size_t removed = 0;
};
KeyLinesRemoved remove_key_lines(std::string_view text, std::string_view key_blob);

// Commands longer than this are refused before they are sent: the whole
// script is one argument of `sh -c`, which Linux caps at 128 KiB.
inline constexpr std::size_t kMaxScriptBytes = 96 * 1024;

// Success when the script ended with status 0; else the connection error
// "{label} failed (exit status N): {summary}".
tl::expected<RemoteOutput, CoreError> step_check(RemoteOutput output, std::string_view label);

// Makes sure the file exists (with .ssh 700 and the file 600 when they are
// made here) and appends the key's line unless a line holds it already.
// True when the line was appended. With `options_of` (the blob of a key
// this one replaces), the new line takes the options of the first line that
// holds that key.
asio::awaitable<tl::expected<bool, CoreError>> authorized_keys_add(RemoteTarget target, PublicKeyInfo key,
                                                                   std::optional<std::string> options_of = std::nullopt);

struct KeyRemoval {
  std::size_t removed = 0;
  std::string text_read;  // the file as it was, for putting it back
};
// Takes every line holding `remove_blob` out. With `keep_blob`, refuses
// (writing nothing) when no line would hold that key afterwards.
asio::awaitable<tl::expected<KeyRemoval, CoreError>> authorized_keys_remove(RemoteTarget target,
                                                                           std::string remove_blob,
                                                                           std::optional<std::string> keep_blob);

// The file's text byte for byte; a missing file, a cut read or bytes that
// are not text fail.
asio::awaitable<tl::expected<std::string, CoreError>> authorized_keys_read(RemoteTarget target);

// Replaces the whole text, refusing (status 3) when the file no longer
// holds `expected`. A symbolic link is written through and stays a link.
asio::awaitable<tl::expected<void, CoreError>> authorized_keys_write(RemoteTarget target, std::string expected,
                                                                    std::string text);

}  // namespace qor
