#include "saved_host/login_questions.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

// Decodes on the login's pool: an encrypted key costs a bcrypt or Argon2
// derivation. The text and passphrase go with the job as copies, wiped when
// it ends.
asio::awaitable<tl::expected<DecodedKey, KeyError>> decode_off_runtime(const LoginContext& context,
                                                                      const SecretBuffer& key_text,
                                                                      const SecretBuffer* passphrase) {
  auto decode = [text = key_text.clone(),
                 phrase = passphrase != nullptr ? std::optional<SecretBuffer>(passphrase->clone()) : std::nullopt] {
    std::optional<std::string_view> view;
    if (phrase) view = phrase->view();
    return decode_private_key(text.view(), view);
  };
  co_return co_await run_blocking_or_here(context.blocking, std::move(decode));
}

// The answers of one keyboard-interactive login: the stored password for
// the one round it fits, the user for every other round with questions.
class LoginAnswers final : public KeyboardInteractiveAnswers {
 public:
  LoginAnswers(const ConnectSpec& spec, const LoginContext& context, const SecretBuffer* stored_answer)
      : spec_(spec), context_(context), stored_answer_(stored_answer) {}

  asio::awaitable<tl::expected<std::vector<SecretBuffer>, CoreError>> answer(
      const KeyboardInteractiveRequest& request) override {
    std::vector<InteractivePrompt> questions;
    questions.reserve(request.questions.size());
    for (const auto& question : request.questions) questions.push_back(InteractivePrompt{question.text, question.echo});
    std::vector<SecretBuffer> answers;
    if (stored_answer_fits(questions, stored_answer_ != nullptr && !stored_used_)) {
      answers.push_back(stored_answer_->clone());
      stored_used_ = true;
    } else if (!questions.empty()) {
      const std::size_t count = questions.size();
      PromptKind question{KeyboardInteractivePrompt{spec_.username, spec_.label, request.name, request.instructions,
                                                    std::move(questions)}};
      if (!context_.prompts) co_return tl::make_unexpected(CoreError::cancelled());
      auto answer = co_await context_.prompts->ask(context_.session_id, context_.origin, std::move(question));
      if (!answer) co_return tl::make_unexpected(answer.error());
      const std::vector<SecretBuffer>* typed = answer->keyboard_answers();
      if (typed == nullptr) co_return tl::make_unexpected(CoreError::cancelled());
      if (typed->size() != count) co_return tl::make_unexpected(CoreError::invalid_input("wrong number of answers"));
      for (const auto& text : *typed) answers.push_back(text.clone());
    }
    co_return answers;
  }

 private:
  const ConnectSpec& spec_;
  const LoginContext& context_;
  const SecretBuffer* stored_answer_;
  bool stored_used_ = false;
};

}  // namespace

bool stored_answer_fits(const std::vector<InteractivePrompt>& questions, bool stored_unused) {
  return stored_unused && questions.size() == 1 && !questions[0].echo;
}

asio::awaitable<tl::expected<SecretBuffer, CoreError>> ask_secret(const LoginContext& context, PromptKind kind) {
  if (!context.prompts) co_return tl::make_unexpected(CoreError::cancelled());
  auto answer = co_await context.prompts->ask(context.session_id, context.origin, std::move(kind));
  if (!answer) co_return tl::make_unexpected(answer.error());
  const SecretBuffer* value = answer->secret();
  if (value == nullptr) co_return tl::make_unexpected(CoreError::cancelled());
  co_return value->clone();
}

asio::awaitable<tl::expected<DecodedKey, CoreError>> auth_key_file(const LoginContext& context,
                                                                   const SecretBuffer& key_text,
                                                                   const SecretBuffer* stored_passphrase,
                                                                   const std::string& key_label) {
  auto key = co_await decode_off_runtime(context, key_text, stored_passphrase);
  if (key) co_return std::move(*key);
  if (stored_passphrase != nullptr || !is_encrypted_key_error(key.error()))
    co_return tl::make_unexpected(
        CoreError::invalid_input(fmt::format("key \"{}\" could not be read: {}", key_label, key.error().message)));
  for (int asked = 0; asked < kMaxPassphrasePrompts; ++asked) {
    // (Named first: g++ 12 destroys a braced temporary inside co_await twice.)
    PromptKind question{KeyPassphrasePrompt{key_label}};
    auto typed = co_await ask_secret(context, std::move(question));
    if (!typed) co_return tl::make_unexpected(typed.error());
    auto opened = co_await decode_off_runtime(context, key_text, &*typed);
    typed->reset();
    if (opened) co_return std::move(*opened);
  }
  co_return tl::make_unexpected(CoreError::auth_failed(fmt::format("wrong passphrase for key \"{}\"", key_label)));
}

asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const ConnectSpec& spec,
                                                      const LoginContext& context,
                                                      const SecretBuffer* stored_answer) {
  LoginAnswers answers(spec, context, stored_answer);
  co_return co_await auth_keyboard_interactive(connection, spec.username, answers);
}

asio::awaitable<tl::expected<void, CoreError>> auth_kbd_entry(SshConnection& connection, const ConnectSpec& spec,
                                                              const LoginContext& context,
                                                              const std::string& credential_label) {
  auto result = co_await auth_keyboard_interactive(connection, spec, context, nullptr);
  if (result && *result) co_return tl::expected<void, CoreError>();
  co_return tl::make_unexpected(
      CoreError::auth_failed(fmt::format("{} rejected credential \"{}\"", spec.label, credential_label)));
}

}  // namespace qor
