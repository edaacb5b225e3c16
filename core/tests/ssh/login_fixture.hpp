#pragma once

// What the login tests share: a store with credentials, a prompt registry
// whose questions the test answers, and connects that log in with the real
// login sequence.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/saved_host/login.hpp"
#include "qor/store/store.hpp"
#include "ssh_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

using namespace std::chrono_literals;
using Connected = tl::expected<std::shared_ptr<PooledConnection>, CoreError>;

inline StoredSecret password_secret(std::string_view password) {
  return StoredSecret{StoredPassword{SecretBuffer(password)}};
}

inline StoredSecret key_secret(std::string_view key_text, std::optional<std::string_view> passphrase = std::nullopt,
                               std::optional<std::string_view> certificate = std::nullopt) {
  StoredPrivateKey key{SecretBuffer(key_text), std::nullopt, std::nullopt};
  if (passphrase) key.passphrase.emplace(*passphrase);
  if (certificate) key.certificate.emplace(*certificate);
  return StoredSecret{std::move(key)};
}

inline StoredSecret key_file_secret(std::string_view path, std::optional<std::string_view> passphrase = std::nullopt,
                                    std::optional<std::string_view> certificate_path = std::nullopt) {
  StoredKeyFile file{SecretBuffer(path), std::nullopt, std::nullopt};
  if (passphrase) file.passphrase.emplace(*passphrase);
  if (certificate_path) file.certificate_path.emplace(*certificate_path);
  return StoredSecret{std::move(file)};
}

inline StoredSecret agent_secret(std::optional<std::string_view> fingerprint = std::nullopt) {
  StoredAgent agent;
  if (fingerprint) agent.fingerprint.emplace(*fingerprint);
  return StoredSecret{std::move(agent)};
}

inline PromptResponse secret_answer(std::optional<std::string_view> text) {
  PromptResponse::Secret secret{};
  if (text) secret.value.emplace(*text);
  return PromptResponse{std::move(secret)};
}

inline PromptResponse keyboard_answer(std::optional<std::vector<std::string>> texts) {
  PromptResponse::KeyboardInteractive answer{};
  if (texts) {
    answer.responses.emplace();
    for (const auto& text : *texts) answer.responses->emplace_back(text);
  }
  return PromptResponse{std::move(answer)};
}

// Points SSH_AUTH_SOCK somewhere for the life of the object.
class AgentSocketScope {
 public:
  explicit AgentSocketScope(const std::optional<std::string>& socket) {
    if (const char* old = std::getenv("SSH_AUTH_SOCK")) saved_ = old;
    if (socket) ::setenv("SSH_AUTH_SOCK", socket->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }
  ~AgentSocketScope() {
    if (saved_) ::setenv("SSH_AUTH_SOCK", saved_->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }
  AgentSocketScope(const AgentSocketScope&) = delete;
  AgentSocketScope& operator=(const AgentSocketScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("qor-login");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
    std::array<std::byte, kDataKeyBytes> data_key{};
    data_key.fill(std::byte{0x3c});
    auto opened = Store::open(dir_->path() / "qorvane.db", DataKey(data_key), dir_->path() / "backups");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
    prompts_ = PromptRegistry::create(bus_, env.clock, false);
    env.context.origin = "window-3";
    env.context.session_id = session_;
    env.context.login = std::make_shared<LoginAuthenticator>(
        LoginContext{store_, prompts_, env.context.session_id, env.context.origin, env.blocking});
  }

  Uuid credential(StoredSecret secret, std::string_view label = "cred") {
    auto record = create_credential(*store_, label, std::move(secret), CredentialKeyFields{});
    EXPECT_TRUE(record) << record.error().message();
    return record ? record->id : Uuid::v4();
  }

  std::future<Connected> connect(const ConnectSpec& spec) { return env.start(connect_new(env.pool, spec, env.context)); }

  static Connected wait(std::future<Connected>& future) {
    if (future.wait_for(90s) != std::future_status::ready) {
      ADD_FAILURE() << "the connect did not end";
      std::abort();
    }
    return future.get();
  }

  // Connects and answers nothing: a question would fail the test.
  Connected connect_now(const ConnectSpec& spec) {
    auto future = connect(spec);
    auto result = wait(future);
    EXPECT_EQ(prompts_published(), 0);
    return result;
  }

  // The next question, waiting up to `limit` for it, or none.
  std::optional<PromptRequest> next_prompt(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      while (auto event = events_.try_recv()) {
        if (event->kind() == EventKind::Prompt) return *event->data<PromptRequest>();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  void answer(const PromptRequest& request, PromptResponse response) {
    auto sent = prompts_->respond(request.id, std::move(response));
    EXPECT_TRUE(sent) << sent.error().message();
  }

  int prompts_published() {
    int count = 0;
    while (auto event = events_.try_recv()) count += event->kind() == EventKind::Prompt;
    return count;
  }

  SshEnv env;
  std::optional<TempDir> dir_;
  std::shared_ptr<Store> store_;
  EventBus bus_;
  EventBus::Receiver events_ = bus_.subscribe();
  std::shared_ptr<PromptRegistry> prompts_;
  const Uuid session_ = Uuid::v4();
};

inline std::string error_text(const Connected& result) {
  return result ? std::string("(connected)") : result.error().message();
}

// A case's outcome: connected when `error` is none, else failed with exactly
// that message.
inline void expect_outcome(const Connected& result, const std::optional<std::string>& error, std::string_view name) {
  if (error) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), *error) << name;
  } else {
    EXPECT_TRUE(result) << name << ": " << error_text(result);
  }
}

}  // namespace qor::test
