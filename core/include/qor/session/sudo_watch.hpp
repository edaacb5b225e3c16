#pragma once

// Sudo password prompts in terminal output. The watcher looks at the end of
// a session's output after every chunk and tells when a password prompt for
// the session's own login user starts or stops waiting; the engine then
// offers to type the stored password. Nothing here types anything: the
// password is sent only when the user asks and the prompt still waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// What the end of the output shows, as far as sudo is concerned.
struct SudoPromptMatch {
  enum class Kind {
    none,       // not a password prompt
    named,      // a prompt naming the user it asks for
    after_sudo  // a bare "Password:" below a command line that ran sudo
  };
  Kind kind = Kind::none;
  std::string user;

  friend bool operator==(const SudoPromptMatch&, const SudoPromptMatch&) = default;
};

// The text without terminal control sequences and control characters
// (tabs and line breaks stay). `text` is UTF-8.
std::string strip_terminal_escapes(std::string_view text);

// Classifies the last line of already stripped text.
SudoPromptMatch sudo_prompt_user(std::string_view text);

// Whether a command line (with its shell prompt) runs sudo as a command.
bool line_runs_sudo(std::string_view line);

// Whether `tail` ends at a sudo password prompt for `user`; never for a
// blank user.
bool sudo_prompt_waiting(std::string_view tail, std::string_view user);

// One per session, behind its own lock; lives as long as the session.
class SudoPromptWatcher {
 public:
  static constexpr std::size_t kTailBytes = 4096;

  enum class Change { unchanged, now_waiting, now_not_waiting };

  // Takes the next output chunk; reports when the waiting answer changed.
  Change feed(std::string_view chunk, std::string_view user);

  // A fresh check of the output seen so far, false right after a password
  // was typed until more output arrives.
  bool is_waiting(std::string_view user) const;

  // Records that a password was typed into the prompt now waiting.
  void mark_answered() { answered_at_ = chunk_count_; }


 private:
  std::optional<std::uint64_t> answered_at_;
  std::string tail_;
  std::uint64_t chunk_count_ = 0;
  bool waiting_ = false;
};

}  // namespace qor
