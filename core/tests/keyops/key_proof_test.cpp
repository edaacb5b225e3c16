// Proof logins on a sandbox host: a key the login accepts proves, a
// refused key fails at once without another attempt (the test's clock never
// moves, so a wait would hang it), and a key bound to a failing forced
// command logged in but does not count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "qor/keyops/key_proof.hpp"
#include "remote/remote_fixture.hpp"
#include "support/manual_time.hpp"
#include "support/process.hpp"

namespace qor::test {
namespace {

class KeyProof : public RemoteTest {
 protected:
  std::string new_user(const std::string& authorized_line) {
    static std::atomic<int> next{0};
    const std::string user = "proof" + std::to_string(next++);
    EXPECT_TRUE(host().add_user(user, "").has_value());
    if (!authorized_line.empty()) {
      EXPECT_TRUE(host().authorize_key(user, authorized_line).has_value());
    }
    return user;
  }
  tl::expected<void, CoreError> prove(const std::string& user, std::uint32_t attempts) {
    return env.run(prove_key_login(target(user), Uuid::v4(), attempts));
  }
};

TEST_F(KeyProof, AcceptedRefusedAndForcedCommandKeys) {
  const std::string accepted = new_user(user_key().public_text);
  const std::string refused = new_user("");
  const std::string forced = new_user("command=\"exit 1\" " + user_key().public_text);

  auto ok = prove(accepted, 2);
  EXPECT_TRUE(ok) << ok.error().message();
  // The proof's connections are its own: the shared pool holds none.
  EXPECT_FALSE(env.pool->has_connection(accepted + "@sandbox"));

  auto no = prove(refused, 2);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().kind(), CoreError::Kind::AuthFailed) << no.error().message();

  auto failed = prove(forced, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Connection);
  EXPECT_NE(failed.error().message().find("the key logged in but a command failed"), std::string::npos)
      << failed.error().message();
}

// A login that fails for another reason than a refused key is tried again
// 1.5 s after the attempt ended, on the engine's clock, and a file changed
// meanwhile counts: the first attempt runs a forced command that fails, the
// second logs in with the plain line.
TEST_F(KeyProof, ATriedAgainLoginWaitsOneAndAHalfSeconds) {
  const std::string user = new_user("command=\"echo x >> /tmp/proof-attempts; exit 1\" " + user_key().public_text);
  const auto attempts = [&] {
    auto counted = host().run("cat /tmp/proof-attempts 2>/dev/null | wc -l");
    return counted.out.empty() ? -1 : std::stoi(counted.out);
  };
  auto proof = env.start(prove_key_login(target(user), Uuid::v4(), 2));
  ASSERT_TRUE(wait_until([&] { return attempts() == 1; }, std::chrono::seconds(60)));
  // The first attempt's pool closes before the wait begins.
  ASSERT_TRUE(settle(*env.manual));
  ASSERT_TRUE(host().write_file("/home/" + user + "/.ssh/authorized_keys", user_key().public_text + "\n", "0600"));
  ASSERT_TRUE(host().run("chown " + user + ": /home/" + user + "/.ssh/authorized_keys").ok());

  env.manual->advance(kProofRetryWait - std::chrono::milliseconds(1));
  EXPECT_NE(proof.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
  env.manual->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(proof.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto proved = proof.get();
  EXPECT_TRUE(proved) << proved.error().message();
  EXPECT_EQ(attempts(), 1);
}

}  // namespace
}  // namespace qor::test
