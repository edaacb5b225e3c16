#include "ssh/login_steps.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "qor/engine/prompt_registry.hpp"
#include "ssh/session_core.hpp"

namespace qor {
namespace {

CoreError library_error(const std::shared_ptr<SessionCore>& core, std::string text) {
  return CoreError::connection(text.empty() ? core->close_reason() : std::move(text));
}

// One keyboard-interactive request to the server: the start, or the answers
// set before it. Gives the library's outcome (info, success, denied, partial).
asio::awaitable<tl::expected<int, CoreError>> kbdint_request(std::shared_ptr<SessionCore> core, std::string user) {
  auto request = [&user](ssh_session session) {
    const int rc = ssh_userauth_kbdint(session, user.c_str(), nullptr);
    return rc == SSH_AUTH_AGAIN ? SSH_AGAIN : rc;
  };
  CallResult result = co_await core->call(std::move(request));
  if (result.rc == SSH_AUTH_ERROR) co_return tl::make_unexpected(library_error(core, std::move(result.error)));
  co_return result.rc;
}

struct InfoRequest {
  std::string name;
  std::string instructions;
  std::vector<InteractivePrompt> prompts;
};

asio::awaitable<InfoRequest> read_info_request(std::shared_ptr<SessionCore> core) {
  auto read = [core] {
    ssh_session session = core->session();
    InfoRequest info;
    const char* name = ssh_userauth_kbdint_getname(session);
    const char* instructions = ssh_userauth_kbdint_getinstruction(session);
    info.name = name != nullptr ? name : "";
    info.instructions = instructions != nullptr ? instructions : "";
    const int count = ssh_userauth_kbdint_getnprompts(session);
    for (int i = 0; i < count; ++i) {
      char echo = 0;
      const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
      info.prompts.push_back(InteractivePrompt{text != nullptr ? text : "", echo != 0});
    }
    return info;
  };
  co_return co_await core->on_strand(std::move(read));
}

asio::awaitable<tl::expected<void, CoreError>> set_answers(std::shared_ptr<SessionCore> core,
                                                           const std::vector<SecretBuffer>& answers) {
  auto set = [core, &answers] {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The library copies the text (and wipes its copy when it is done).
      SecretBuffer terminated = answers[i].clone();
      terminated.push_back(std::byte{0});
      if (ssh_userauth_kbdint_setanswer(core->session(), static_cast<unsigned>(i),
                                        reinterpret_cast<const char*>(terminated.data())) < 0) {
        return std::string(ssh_get_error(core->session()));
      }
    }
    return std::string();
  };
  std::string failed = co_await core->on_strand(std::move(set));
  if (!failed.empty()) co_return tl::make_unexpected(CoreError::connection(std::move(failed)));
  co_return tl::expected<void, CoreError>();
}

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
  std::optional<std::string_view> passphrase;
  if (stored_passphrase != nullptr) passphrase = stored_passphrase->view();
  auto key = decode_private_key(key_text.view(), passphrase);
  if (key) co_return std::move(*key);
  if (stored_passphrase != nullptr || !is_encrypted_key_error(key.error()))
    co_return tl::make_unexpected(
        CoreError::invalid_input(fmt::format("key \"{}\" could not be read: {}", key_label, key.error().message)));
  for (int asked = 0; asked < kMaxPassphrasePrompts; ++asked) {
    // (Named first: g++ 12 destroys a braced temporary inside co_await twice.)
    PromptKind question{KeyPassphrasePrompt{key_label}};
    auto typed = co_await ask_secret(context, std::move(question));
    if (!typed) co_return tl::make_unexpected(typed.error());
    auto opened = decode_private_key(key_text.view(), typed->view());
    typed->reset();
    if (opened) co_return std::move(*opened);
  }
  co_return tl::make_unexpected(CoreError::auth_failed(fmt::format("wrong passphrase for key \"{}\"", key_label)));
}

asio::awaitable<StepResult> auth_public_key(SshConnection& connection, const std::string& user, DecodedKey& key,
                                            const std::optional<PublicKey>& certificate) {
  if (certificate) {
    ensure_libssh_thread();
    const PublicKeyInfo info = public_key_info(*certificate);
    ssh_key cert = nullptr;
    const int imported =
        ssh_pki_import_cert_base64(info.blob.c_str(), ssh_key_type_from_name(certificate->algorithm.c_str()), &cert);
    const int attached = imported == SSH_OK ? ssh_pki_copy_cert_to_privkey(cert, key.native()) : SSH_ERROR;
    if (cert != nullptr) ssh_key_free(cert);
    if (attached != SSH_OK)
      co_return tl::make_unexpected(CoreError::connection("the certificate does not belong to the key"));
  } else if (connection.is_closed()) {
    // The signature hash for RSA keys comes from the server's extension
    // list, which an ended connection can no longer give.
    co_return tl::make_unexpected(CoreError::connection(connection.close_reason()));
  }
  auto reply = co_await connection.auth_public_key(user, key.native());
  if (!reply) co_return tl::make_unexpected(reply.error());
  co_return reply->accepted();
}

asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const ConnectSpec& spec,
                                                      const LoginContext& context,
                                                      const SecretBuffer* stored_answer) {
  const std::shared_ptr<SessionCore>& core = connection.core();
  if (!core) co_return tl::make_unexpected(CoreError::connection("not connected"));
  bool stored_used = false;
  auto reply = co_await kbdint_request(core, spec.username);
  for (int answered = 0;;) {
    if (!reply) co_return tl::make_unexpected(reply.error());
    if (*reply == SSH_AUTH_SUCCESS) co_return true;
    if (*reply != SSH_AUTH_INFO) co_return false;

    InfoRequest info = co_await read_info_request(core);
    std::vector<SecretBuffer> answers;
    if (stored_answer_fits(info.prompts, stored_answer != nullptr && !stored_used)) {
      answers.push_back(stored_answer->clone());
      stored_used = true;
    } else if (!info.prompts.empty()) {
      PromptKind question{KeyboardInteractivePrompt{spec.username, spec.label, info.name, info.instructions,
                                                    info.prompts}};
      if (!context.prompts) co_return tl::make_unexpected(CoreError::cancelled());
      auto answer = co_await context.prompts->ask(context.session_id, context.origin, std::move(question));
      if (!answer) co_return tl::make_unexpected(answer.error());
      const std::vector<SecretBuffer>* typed = answer->keyboard_answers();
      if (typed == nullptr) co_return tl::make_unexpected(CoreError::cancelled());
      if (typed->size() != info.prompts.size())
        co_return tl::make_unexpected(CoreError::invalid_input("wrong number of answers"));
      for (const auto& text : *typed) answers.push_back(text.clone());
    }
    auto set = co_await set_answers(core, answers);
    if (!set) co_return tl::make_unexpected(set.error());
    reply = co_await kbdint_request(core, spec.username);
    // A server that keeps asking gets ten sets of answers; whatever it says
    // to the tenth does not count.
    if (++answered == kMaxKeyboardInteractiveRounds) co_return false;
  }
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
