#pragma once

// The key operations through the whole request path against one sandboxed
// sshd per suite, whose users log in with passwords until a key replaces
// them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_api_fixture.hpp"

namespace qor::engine_test {

inline constexpr std::string_view kLoginPassword = "Login-pw 4 all";

class KeyFlowTest : public InventoryApiTest {
 protected:
  // sshd lines the suite's sandbox starts with (Match blocks for its users).
  static void start_sandbox(std::vector<std::string> extra_config = {}) {
    if (test::SandboxHost::unavailable_reason()) return;
    test::SshdOptions options;
    options.password_login = true;
    options.extra_config = std::move(extra_config);
    auto sandbox = test::SandboxHost::start(options);
    ASSERT_TRUE(sandbox) << sandbox.error();
    sandbox_ = new test::SandboxHost(std::move(*sandbox));
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_NE(sandbox_, nullptr);
    InventoryApiTest::SetUp();
    trust_host_keys(*store(), sandbox_->host(), sandbox_->port(), sandbox_->host_keys());
  }
  // The file steps' connections stay pooled: they close while the runtime
  // still runs them.
  void TearDown() override {
    end_sessions();
    InventoryApiTest::TearDown();
  }
  static void add_users(std::initializer_list<const char*> users) {
    for (const char* user : users) ASSERT_TRUE(sandbox_->add_user(user, std::string(kLoginPassword)));
  }
  // A host reaching the sandbox as `user` with `credential`, or with a
  // password of its own; returns the host and its credential.
  std::pair<std::string, std::string> login(const std::string& user, std::optional<std::string> credential = {}) {
    const std::string used = credential ? *credential : add_password_credential(user + " password", kLoginPassword);
    const std::string input =
        remote_host_input("box-" + user, std::nullopt, sandbox_->host(), sandbox_->port(), user, used);
    const std::string host = text_of(ok(R"({"cmd":"createHost","input":)" + input + "}", "host"), "id");
    timeline();
    return {host, used};
  }
  std::optional<Uuid> host_credential(const std::string& host) {
    auto found = get_host(*store(), uuid(host));
    EXPECT_TRUE(found);
    return found ? found->overrides.credential_id : std::nullopt;
  }
  static std::string authorized(const std::string& user) {
    return sandbox_->read_file("/home/" + user + "/.ssh/authorized_keys").value_or("(none)");
  }
  // A generated key: its id and the base64 data of its public key.
  std::pair<std::string, std::string> generated(std::string_view label) {
    const json::Value key = ok(R"({"cmd":"generateKey","input":{"label":)" + quoted(label) +
                                   R"(,"keyType":"ed25519"}})",
                               "credential");
    const std::string line = text_of(key, "publicKey");
    const std::size_t start = line.find(' ') + 1;
    return {text_of(key, "id"), line.substr(start, line.find(' ', start) - start)};
  }
  json::Value deploy(const std::string& key_id, const std::vector<std::string>& hosts) {
    std::string targets = "[";
    for (const std::string& host : hosts) targets += std::string(targets.size() > 1 ? "," : "") + "[" + quoted(host) + "]";
    return ok(R"({"cmd":"deployKey","input":{"operationId":)" + quoted(Uuid::v4().to_string()) +
                  R"(,"credentialId":)" + quoted(key_id) + R"(,"targets":)" + targets + "]}}",
              "keyOperation");
  }
  json::Value deployments(const std::string& key_id) {
    return ok(R"({"cmd":"listKeyDeployments","credentialId":)" + quoted(key_id) + R"(,"hostId":null})",
              "keyDeployments");
  }

  // A request whose host steps wait on the engine's clock (a settle wait, a
  // proof's retries): the manual clock runs at twice real time until the
  // reply is there, and `each_tick` (answering prompts, say) runs between.
  ApiOutcome call_while_time_runs(const std::string& command, const std::function<void()>& each_tick = {}) {
    std::atomic<bool> done{false};
    std::optional<ApiOutcome> outcome;
    std::thread request([&] {
      outcome = call(command);
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      clock_->advance(std::chrono::milliseconds(50));
      if (each_tick) each_tick();
    }
    request.join();
    return std::move(*outcome);
  }
  // setPasswordLogin for a host's own login.
  ApiOutcome password_login(const std::string& host, bool enabled, const std::function<void()>& each_tick = {}) {
    return call_while_time_runs(R"({"cmd":"setPasswordLogin","input":{"hostId":)" + quoted(host) +
                                    R"(,"accountId":null,"enabled":)" + (enabled ? "true" : "false") + "}}",
                                each_tick);
  }

  static inline test::SandboxHost* sandbox_ = nullptr;
};

}  // namespace qor::engine_test
