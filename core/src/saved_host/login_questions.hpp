#pragma once

// The parts of a login that ask the user: a password, a key's passphrase,
// keyboard-interactive answers. Each question carries the login's session
// and origin.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/prompts/prompts.hpp"
#include "qor/key_formats/private_key.hpp"
#include "qor/saved_host/login.hpp"
#include "qor/ssh/login_steps.hpp"

namespace qor {

// One question for a secret; the typed text, or Cancelled.
asio::awaitable<tl::expected<SecretBuffer, CoreError>> ask_secret(const LoginContext& context, PromptKind kind);

// Decodes key text, asking for the passphrase (at most three times) when
// the key is encrypted and none is stored.
asio::awaitable<tl::expected<DecodedKey, CoreError>> auth_key_file(const LoginContext& context,
                                                                   const SecretBuffer& key_text,
                                                                   const SecretBuffer* stored_passphrase,
                                                                   const std::string& key_label);

// Keyboard-interactive; `stored_answer` answers one lone hidden question once,
// the user the rest.
asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const ConnectSpec& spec,
                                                      const LoginContext& context,
                                                      const SecretBuffer* stored_answer);

// The fallback after a refused key or agent credential: success, or
// AuthFailed "{label} rejected credential \"{credential}\"".
asio::awaitable<tl::expected<void, CoreError>> auth_kbd_entry(SshConnection& connection, const ConnectSpec& spec,
                                                              const LoginContext& context,
                                                              const std::string& credential_label);

}  // namespace qor
