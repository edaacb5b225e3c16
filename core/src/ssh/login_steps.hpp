#pragma once

// The single methods of a login, which the sequence in login.cpp calls.
// Each returns accepted (true), not accepted (false) or an error.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/engine/prompts.hpp"
#include "qor/keys/private_key.hpp"
#include "qor/keys/public_key.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/ssh/login.hpp"

namespace qor {

using StepResult = tl::expected<bool, CoreError>;

// One question for a secret; the typed text, or Cancelled.
asio::awaitable<tl::expected<SecretBuffer, CoreError>> ask_secret(const LoginContext& context, PromptKind kind);

// Decodes key text, asking for the passphrase (at most three times) when
// the key is encrypted and none is stored.
asio::awaitable<tl::expected<DecodedKey, CoreError>> auth_key_file(const LoginContext& context,
                                                                   const SecretBuffer& key_text,
                                                                   const SecretBuffer* stored_passphrase,
                                                                   const std::string& key_label);

// A certificate login when `certificate` is set, else a public-key login.
asio::awaitable<StepResult> auth_public_key(SshConnection& connection, const std::string& user, DecodedKey& key,
                                            const std::optional<PublicKey>& certificate);

// Keyboard-interactive; `stored_answer` answers one lone hidden question once.
asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const ConnectSpec& spec,
                                                      const LoginContext& context,
                                                      const SecretBuffer* stored_answer);

// The fallback after a refused key or agent credential: success, or
// AuthFailed "{label} rejected credential \"{credential}\"".
asio::awaitable<tl::expected<void, CoreError>> auth_kbd_entry(SshConnection& connection, const ConnectSpec& spec,
                                                              const LoginContext& context,
                                                              const std::string& credential_label);

// The agent's identities, filtered by fingerprint, one after another.
asio::awaitable<StepResult> auth_agent(SshConnection& connection, const std::string& user,
                                       std::optional<std::string> fingerprint);

}  // namespace qor
