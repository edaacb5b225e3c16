#include "qor/saved_host/login.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <variant>

#include "qor/base/data_dir.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/key_formats/certificate.hpp"
#include "qor/key_formats/key_files.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"
#include "saved_host/login_questions.hpp"

namespace qor {
namespace {

using Outcome = tl::expected<void, CoreError>;

Outcome success() { return {}; }

// The methods the server last said can continue, as the sequence keeps them.
struct ServerMethods {
  std::vector<std::string> names;
  bool allows(std::string_view method) const {
    return std::find(names.begin(), names.end(), method) != names.end();
  }
};

// The whole text of a file, which must be UTF-8.
tl::expected<SecretBuffer, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_key_file(path);
  if (!text) return text;
  if (!is_valid_utf8(text->view())) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

tl::expected<PublicKey, std::string> read_certificate_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return tl::unexpected(text.error());
  return parse_certificate(trim_white_space(text->view()));
}

bool is_blank_secret(const std::optional<SecretBuffer>& text) {
  return !text || trim_white_space(text->view()).empty();
}

std::optional<SecretBuffer> clone_of(const std::optional<SecretBuffer>& secret) {
  if (!secret) return std::nullopt;
  return secret->clone();
}

// What a key-file credential reads from disk: the key's text, and its
// certificate when one is named or lies beside the key.
struct KeyFileRead {
  SecretBuffer text;
  std::optional<PublicKey> certificate;
};

tl::expected<KeyFileRead, CoreError> read_key_file_credential(const std::filesystem::path& path,
                                                              const std::optional<SecretBuffer>& certificate_path) {
  auto text = read_text_file(path);
  if (!text)
    return tl::make_unexpected(
        CoreError::invalid_input(fmt::format("cannot read key file {}: {}", path.string(), text.error())));
  KeyFileRead out{std::move(*text), std::nullopt};
  if (!is_blank_secret(certificate_path)) {
    auto read = read_certificate_file(expand_home(certificate_path->view()));
    if (!read)
      return tl::make_unexpected(
          CoreError::invalid_input(fmt::format("certificate {}: {}", certificate_path->view(), read.error())));
    out.certificate = std::move(*read);
  } else {
    const std::filesystem::path beside = path.string() + "-cert.pub";
    std::error_code error;
    if (std::filesystem::exists(beside, error)) {
      // A certificate that does not read is passed over: the key alone may
      // still be accepted.
      auto read = read_certificate_file(beside);
      if (read) out.certificate = std::move(*read);
    }
  }
  return out;
}

class LoginRun {
 public:
  LoginRun(SshConnection& connection, const ConnectSpec& spec, const LoginContext& context)
      : connection_(connection), spec_(spec), context_(context) {}

  asio::awaitable<Outcome> run() {
    if (spec_.username.empty())
      co_return tl::make_unexpected(CoreError::invalid_input(
          fmt::format("no username is set for {} (set one on the host or its group)", spec_.label)));
    std::optional<CredentialSecret> credential;
    if (spec_.credential_id) {
      if (!context_.store) co_return tl::make_unexpected(CoreError::locked());
      auto fetch = [store = context_.store, id = *spec_.credential_id] { return credential_secret(*store, id); };
      auto read = co_await run_blocking_or_here(context_.blocking, std::move(fetch));
      if (!read) co_return tl::make_unexpected(read.error());
      credential = std::move(*read);
    }
    if (spec_.key_only) co_return co_await key_alone(credential);

    auto none = co_await connection_.auth_none(spec_.username);
    if (!none) co_return tl::make_unexpected(none.error());
    if (none->accepted()) co_return success();
    methods_.names = std::move(none->methods);

    if (!credential) co_return co_await without_credential();
    auto& secret = credential->secret.kind;
    if (auto* password = std::get_if<StoredPassword>(&secret))
      co_return co_await with_password(*password, credential->label);
    if (auto* key = std::get_if<StoredPrivateKey>(&secret)) co_return co_await with_private_key(*key, credential->label);
    if (auto* file = std::get_if<StoredKeyFile>(&secret)) co_return co_await with_key_file(*file, credential->label);
    const auto& agent = std::get<StoredAgent>(secret);
    co_return co_await with_agent(agent, credential->label);
  }

 private:
  asio::awaitable<Outcome> with_password(const StoredPassword& stored, const std::string& label) {
    if (methods_.allows("password")) {
      auto reply = co_await connection_.auth_password(spec_.username, stored.password);
      if (!reply) co_return tl::make_unexpected(reply.error());
      if (reply->accepted()) co_return success();
      methods_.names = std::move(reply->methods);
    }
    if (methods_.allows("keyboard-interactive")) {
      auto answered = co_await auth_keyboard_interactive(connection_, spec_, context_, &stored.password);
      if (!answered) co_return tl::make_unexpected(answered.error());
      if (*answered) co_return success();
    }
    co_return tl::make_unexpected(CoreError::auth_failed(
        fmt::format("{} rejected the password in credential \"{}\"", spec_.label, label)));
  }

  asio::awaitable<Outcome> with_private_key(const StoredPrivateKey& stored, const std::string& label) {
    auto key = co_await auth_key_file(context_, stored.key_text, stored.passphrase ? &*stored.passphrase : nullptr,
                                      label);
    if (!key) co_return tl::make_unexpected(key.error());
    std::optional<PublicKey> certificate;
    if (!is_blank_secret(stored.certificate)) {
      auto parsed = parse_certificate(trim_white_space(stored.certificate->view()));
      if (!parsed)
        co_return tl::make_unexpected(
            CoreError::invalid_input(fmt::format("certificate in \"{}\": {}", label, parsed.error())));
      certificate = std::move(*parsed);
    }
    co_return co_await offer_key(*key, certificate, label);
  }

  asio::awaitable<Outcome> with_key_file(const StoredKeyFile& stored, const std::string& label) {
    std::optional<KeyFileRead> files;
    std::optional<DecodedKey> key;
    {
      auto read = [path = expand_home(stored.path.view()), certificate_path = clone_of(stored.certificate_path)] {
        return read_key_file_credential(path, certificate_path);
      };
      auto got = co_await run_blocking_or_here(context_.blocking, std::move(read));
      if (!got) co_return tl::make_unexpected(got.error());
      files.emplace(std::move(*got));
      auto decoded =
          co_await auth_key_file(context_, files->text, stored.passphrase ? &*stored.passphrase : nullptr, label);
      if (!decoded) co_return tl::make_unexpected(decoded.error());
      key = std::move(*decoded);
      files->text.reset();  // the file's text is wiped here
    }
    co_return co_await offer_key(*key, files->certificate, label);
  }

  asio::awaitable<Outcome> offer_key(DecodedKey& key, const std::optional<PublicKey>& certificate,
                                     const std::string& label) {
    auto accepted = co_await auth_public_key(connection_, spec_.username, key, certificate);
    if (!accepted) co_return tl::make_unexpected(accepted.error());
    if (*accepted) co_return success();
    co_return co_await auth_kbd_entry(connection_, spec_, context_, label);
  }

  asio::awaitable<Outcome> with_agent(const StoredAgent& stored, const std::string& label) {
    std::optional<std::string> fingerprint;
    if (stored.fingerprint) fingerprint = std::string(stored.fingerprint->view());
    auto accepted = co_await auth_agent(connection_, spec_.username, std::move(fingerprint));
    if (!accepted) co_return tl::make_unexpected(accepted.error());
    if (*accepted) co_return success();
    co_return co_await auth_kbd_entry(connection_, spec_, context_, label);
  }

  asio::awaitable<Outcome> without_credential() {
    if (methods_.allows("publickey")) {
      // No agent, or one the server refuses: the other methods follow.
      std::optional<std::string> any_key;
      auto accepted = co_await auth_agent(connection_, spec_.username, std::move(any_key));
      if (accepted && *accepted) co_return success();
    }
    if (methods_.allows("keyboard-interactive")) {
      auto answered = co_await auth_keyboard_interactive(connection_, spec_, context_, nullptr);
      if (!answered) co_return tl::make_unexpected(answered.error());
      if (*answered) co_return success();
    }
    if (methods_.allows("password")) {
      for (int attempt = 0; attempt < kMaxTypedPasswords; ++attempt) {
        // (Named first: g++ 12 destroys a braced temporary inside co_await twice.)
        PromptKind question{PasswordPrompt{spec_.username, spec_.label}};
        auto typed = co_await ask_secret(context_, std::move(question));
        if (!typed) co_return tl::make_unexpected(typed.error());
        auto reply = co_await connection_.auth_password(spec_.username, *typed);
        typed->reset();
        if (!reply) co_return tl::make_unexpected(reply.error());
        if (reply->accepted()) co_return success();
      }
    }
    co_return tl::make_unexpected(CoreError::auth_failed(
        fmt::format("{} did not accept any available authentication method", spec_.label)));
  }

  asio::awaitable<Outcome> key_alone(const std::optional<CredentialSecret>& credential) {
    const auto* stored_key = credential ? std::get_if<StoredPrivateKey>(&credential->secret.kind) : nullptr;
    const auto* stored_file = credential ? std::get_if<StoredKeyFile>(&credential->secret.kind) : nullptr;
    if (stored_key == nullptr && stored_file == nullptr)
      co_return tl::make_unexpected(CoreError::invalid_input("a key login needs a key credential"));
    const std::string& label = credential->label;
    // The file read and the passphrase derivation both wait: one job on the
    // pool, with its own copies of the secrets.
    auto decode = [key_text = stored_key != nullptr ? std::optional<SecretBuffer>(stored_key->key_text.clone())
                                                    : std::nullopt,
                   path = stored_file != nullptr ? expand_home(stored_file->path.view()) : std::filesystem::path(),
                   passphrase = clone_of(stored_key != nullptr ? stored_key->passphrase : stored_file->passphrase),
                   label]() -> tl::expected<DecodedKey, CoreError> {
      std::optional<std::string_view> phrase;
      if (passphrase) phrase = passphrase->view();
      tl::expected<SecretBuffer, std::string> text = tl::make_unexpected(std::string());
      if (key_text) {
        text = key_text->clone();
      } else {
        text = read_text_file(path);
        if (!text)
          return tl::make_unexpected(
              CoreError::invalid_input(fmt::format("cannot read key file {}: {}", path.string(), text.error())));
      }
      auto decoded = decode_private_key(text->view(), phrase);
      if (!decoded)
        return tl::make_unexpected(
            CoreError::invalid_input(fmt::format("key \"{}\": {}", label, decoded.error().message)));
      return std::move(*decoded);
    };
    auto key = co_await run_blocking_or_here(context_.blocking, std::move(decode));
    if (!key) co_return tl::make_unexpected(key.error());
    const std::optional<PublicKey> no_certificate;
    auto accepted = co_await auth_public_key(connection_, spec_.username, *key, no_certificate);
    if (!accepted) co_return tl::make_unexpected(accepted.error());
    if (*accepted) co_return success();
    co_return tl::make_unexpected(CoreError::auth_failed(
        fmt::format("{} did not accept a login with key \"{}\" alone", spec_.label, label)));
  }

  SshConnection& connection_;
  const ConnectSpec& spec_;
  const LoginContext& context_;
  ServerMethods methods_;
};

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> LoginAuthenticator::login(SshConnection& connection,
                                                                         const ConnectSpec& spec) {
  LoginRun run(connection, spec, context_);
  co_return co_await run.run();
}

}  // namespace qor
