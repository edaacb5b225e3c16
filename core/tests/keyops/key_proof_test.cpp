// Proof logins on a sandbox host: a key the login accepts proves, a
// refused key fails at once without another attempt (the test's clock never
// moves, so a wait would hang it), and a key bound to a failing forced
// command logged in but does not count.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "qor/keyops/key_proof.hpp"
#include "remote/remote_fixture.hpp"

namespace qor::test {
namespace {

class KeyProof : public RemoteTest {
 protected:
  std::string new_user(const std::string& authorized_line) {
    static std::atomic<int> next{0};
    const std::string user = "proof" + std::to_string(next++);
    EXPECT_TRUE(host().add_user(user, "").has_value());
    if (!authorized_line.empty()) EXPECT_TRUE(host().authorize_key(user, authorized_line).has_value());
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

}  // namespace
}  // namespace qor::test
