#pragma once

// The login of a connection: from the connection's credential (read from
// the store) it decides which methods are tried and in which order, asks
// the user through pending prompts for what is not stored, and ends logged
// in or with one error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class BlockingPool;
class Store;
class PromptRegistry;
struct InteractivePrompt;

// What a login needs besides the connection and its spec.
struct LoginContext {
  std::shared_ptr<Store> store;
  std::shared_ptr<PromptRegistry> prompts;
  // Passed with every question, so the interface shows it where it belongs.
  std::optional<Uuid> session_id;
  std::optional<std::string> origin;
  // Where the login's waits run: store reads, key files, certificate files
  // and passphrase derivations (bcrypt, Argon2). A login runs on the
  // runtime, where none of these may wait; without a pool (a program with no
  // runtime of its own) they run in place.
  std::shared_ptr<BlockingPool> blocking;
};


inline constexpr int kMaxTypedPasswords = 3;
inline constexpr int kMaxPassphrasePrompts = 3;

// Whether a stored password answers a keyboard-interactive request by
// itself: only a request of exactly one hidden question, and only while the
// stored password has not been given yet in this run. Anything else (two
// questions, a question shown while typed, a second password question) goes
// to the user.
bool stored_answer_fits(const std::vector<InteractivePrompt>& questions, bool stored_unused);

class LoginAuthenticator final : public Authenticator {
 public:
  explicit LoginAuthenticator(LoginContext context) : context_(std::move(context)) {}
  asio::awaitable<tl::expected<void, CoreError>> login(SshConnection& connection, const ConnectSpec& spec) override;

 private:
  LoginContext context_;
};

}  // namespace qor
