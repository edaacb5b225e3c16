#include "qor/ssh/auth_probe.hpp"
#include "ssh_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

using Methods = tl::expected<std::vector<std::string>, CoreError>;

Methods probe(SshEnv& env, const ConnectSpec& spec) {
  return env.run(probe_auth_methods(env.runtime.executor(), env.clock, env.context, spec));
}

SshdHost start_host(SshdOptions options) {
  auto started = SshdHost::start(std::move(options));
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

TEST(AuthProbe, ListsWhatTheServerOffers) {
  SshEnv env;
  struct Case {
    const char* name;
    SshdOptions options;
    std::vector<std::string> methods;
  };
  const Case cases[] = {
      {"keys and passwords", {.password_login = true}, {"publickey", "password"}},
      {"password login switched off", {.password_login = false, .kbd_interactive = true},
       {"publickey", "keyboard-interactive"}},
  };
  for (const auto& c : cases) {
    SshdHost host = start_host(c.options);
    env.trust(host.endpoint());
    auto methods = probe(env, spec_for(host.endpoint()));
    ASSERT_TRUE(methods) << c.name << ": " << methods.error().message();
    EXPECT_EQ(*methods, c.methods) << c.name;
    // The probe never logs in, so sshd saw no accepted login.
    EXPECT_EQ(host.log().find("Accepted "), std::string::npos) << c.name;
  }
}

TEST(AuthProbe, RefusedHostKeyIsAConnectionError) {
  SshEnv env;
  SshdHost host = start_host({});
  auto methods = probe(env, spec_for(host.endpoint()));
  ASSERT_FALSE(methods);
  EXPECT_EQ(methods.error().kind(), CoreError::Kind::Connection);
  EXPECT_NE(methods.error().message().find("was not accepted"), std::string::npos) << methods.error().message();
}

// Through a jump host, which logs in for real; the target does not.
TEST(AuthProbe, ThroughAJumpHost) {
  SshEnv env;
  SshdHost jump = start_host({.authorized_keys = {user_key().public_text}});
  SshdHost target = start_host({.password_login = true});
  env.trust(jump.endpoint());
  env.trust(target.endpoint());
  auto methods = probe(env, behind(spec_for(target.endpoint()), spec_for(jump.endpoint(), "jump")));
  ASSERT_TRUE(methods) << methods.error().message() << jump.log();
  EXPECT_EQ(*methods, (std::vector<std::string>{"publickey", "password"}));
  EXPECT_NE(jump.log().find("Accepted publickey"), std::string::npos);
  EXPECT_EQ(target.log().find("Accepted "), std::string::npos);
  EXPECT_TRUE(env.pool->connections("host:jump").empty()) << "the shared pool is not used";
}

}  // namespace
}  // namespace qor::test
