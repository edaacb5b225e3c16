#pragma once

// The single methods of a login, as the server sees them. Each returns
// accepted (true), not accepted (false) or an error. Which methods are
// tried, in which order, and where secrets and answers come from is the
// Authenticator's business: nothing here reads stored credentials or asks
// the user.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/key_formats/private_key.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/ssh/connection.hpp"

namespace qor {

using StepResult = tl::expected<bool, CoreError>;

inline constexpr int kMaxKeyboardInteractiveRounds = 10;

// One keyboard-interactive round as the server sent it.
struct KeyboardInteractiveRequest {
  struct Question {
    std::string text;
    // Whether the answer may be shown while typed.
    bool echo = false;
  };
  std::string name;
  std::string instructions;
  std::vector<Question> questions;
};

// Where the answers of a keyboard-interactive login come from.
class KeyboardInteractiveAnswers {
 public:
  virtual ~KeyboardInteractiveAnswers() = default;
  // One answer per question, in order (none for a round without
  // questions); an error ends the login with that error.
  virtual asio::awaitable<tl::expected<std::vector<SecretBuffer>, CoreError>> answer(
      const KeyboardInteractiveRequest& request) = 0;
};

// A certificate login when `certificate` is set, else a public-key login.
asio::awaitable<StepResult> auth_public_key(SshConnection& connection, const std::string& user, DecodedKey& key,
                                            const std::optional<PublicKey>& certificate);

// Keyboard-interactive, round after round, with the answers `answers`
// gives; at most kMaxKeyboardInteractiveRounds rounds are answered.
asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const std::string& user,
                                                      KeyboardInteractiveAnswers& answers);

// The agent's identities, filtered by fingerprint, one after another.
asio::awaitable<StepResult> auth_agent(SshConnection& connection, const std::string& user,
                                       std::optional<std::string> fingerprint);

}  // namespace qor
