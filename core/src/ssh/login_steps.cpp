#include "qor/ssh/login_steps.hpp"

#include <utility>
#include <vector>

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

asio::awaitable<KeyboardInteractiveRequest> read_info_request(std::shared_ptr<SessionCore> core) {
  auto read = [core] {
    ssh_session session = core->session();
    KeyboardInteractiveRequest info;
    const char* name = ssh_userauth_kbdint_getname(session);
    const char* instructions = ssh_userauth_kbdint_getinstruction(session);
    info.name = name != nullptr ? name : "";
    info.instructions = instructions != nullptr ? instructions : "";
    const int count = ssh_userauth_kbdint_getnprompts(session);
    for (int i = 0; i < count; ++i) {
      char echo = 0;
      const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
      info.questions.push_back(KeyboardInteractiveRequest::Question{text != nullptr ? text : "", echo != 0});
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

asio::awaitable<StepResult> auth_keyboard_interactive(SshConnection& connection, const std::string& user,
                                                      KeyboardInteractiveAnswers& answers) {
  const std::shared_ptr<SessionCore>& core = connection.core();
  if (!core) co_return tl::make_unexpected(CoreError::connection("not connected"));
  auto reply = co_await kbdint_request(core, user);
  for (int answered = 0;;) {
    if (!reply) co_return tl::make_unexpected(reply.error());
    if (*reply == SSH_AUTH_SUCCESS) co_return true;
    if (*reply != SSH_AUTH_INFO) co_return false;

    KeyboardInteractiveRequest info = co_await read_info_request(core);
    auto given = co_await answers.answer(info);
    if (!given) co_return tl::make_unexpected(given.error());
    auto set = co_await set_answers(core, *given);
    if (!set) co_return tl::make_unexpected(set.error());
    reply = co_await kbdint_request(core, user);
    // A server that keeps asking gets ten sets of answers; whatever it says
    // to the tenth does not count.
    if (++answered == kMaxKeyboardInteractiveRounds) co_return false;
  }
}

}  // namespace qor
