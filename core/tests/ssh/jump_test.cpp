#include <gtest/gtest.h>

#include <thread>

#include "ssh_fixture.hpp"
#include "support/net.hpp"
#include "support/dropbear_host.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

void settle_jumps() { std::this_thread::sleep_for(100ms); }
bool eventually_in_jumps(const std::function<bool()>& condition) { return wait_until(condition, 5000ms); }

class JumpTest : public ::testing::Test {
 protected:
  // A server whose log shows the direct-tcpip requests it serves.
  SshdHost host(SshdOptions options = {}) {
    options.extra_config.insert(options.extra_config.begin(), "LogLevel DEBUG1");
    auto started = start_keyed_sshd(std::move(options));
    if (!started) throw std::runtime_error(started.error());
    env.trust(started->endpoint());
    return std::move(*started);
  }

  std::shared_ptr<PooledConnection> only(const ConnectSpec& spec) {
    auto list = env.pool->connections(spec.pool_key);
    return list.size() == 1 ? list.front() : nullptr;
  }

  SshEnv env;
};

TEST_F(JumpTest, ATargetBehindOneJumpHostIsReachedThroughIt) {
  auto jump_host = host();
  auto target_host = host();
  auto jump = spec_for(jump_host.endpoint(), "jump");
  auto target = behind(spec_for(target_host.endpoint(), "target"), jump);

  auto opened = env.run(open_session_channel(env.pool, target, env.context));
  ASSERT_TRUE(opened) << opened.error().message() << jump_host.log();
  auto output = env.run(run_command(opened->channel, "echo through"));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "through\n");

  // The jump host opened the stream to the target, for originator
  // 127.0.0.1 port 0.
  const std::string request = "originator 127.0.0.1 port 0, target 127.0.0.1 port " + std::to_string(target_host.port());
  EXPECT_NE(jump_host.log().find(request), std::string::npos) << jump_host.log();
  auto jump_connection = only(jump);
  ASSERT_TRUE(jump_connection);
  EXPECT_EQ(jump_connection->leases(), 1u);  // held by the target's connection
  ASSERT_TRUE(opened->lease.connection()->jump_lease());
  EXPECT_EQ(opened->lease.connection()->jump_lease()->connection(), jump_connection);
  EXPECT_EQ(opened->lease.connection()->info().key_type, "ssh-ed25519");
}

// Three hops: each level is its own pooled connection, reached through the
// one further out; a second target behind the same jump host shares it.
TEST_F(JumpTest, ChainsOfSeveralHopsShareTheirJumpConnections) {
  auto outer = host();
  auto inner = host();
  auto target_host = host();
  auto other_host = host();
  auto outer_spec = spec_for(outer.endpoint(), "outer");
  auto inner_spec = behind(spec_for(inner.endpoint(), "inner"), outer_spec);
  auto target = behind(spec_for(target_host.endpoint(), "target"), inner_spec);
  auto other = behind(spec_for(other_host.endpoint(), "other"), inner_spec);
  EXPECT_EQ(target.jump_depth(), 2u);

  auto first = env.start(open_session_channel(env.pool, target, env.context));
  auto second = env.start(open_session_channel(env.pool, other, env.context));
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  for (auto* opened : {&a, &b}) {
    auto output = env.run(run_command((*opened)->channel, "echo deep"));
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->out, "deep\n");
  }
  auto outer_connection = only(outer_spec);
  auto inner_connection = only(inner_spec);
  ASSERT_TRUE(outer_connection);
  ASSERT_TRUE(inner_connection);
  EXPECT_EQ(inner_connection->leases(), 2u);  // one per target behind it
  EXPECT_EQ(outer_connection->leases(), 1u);  // the inner hop's
  // The target was reached through the inner hop, not the outer one.
  const std::string request = "target 127.0.0.1 port " + std::to_string(target_host.port());
  EXPECT_NE(inner.log().find(request), std::string::npos) << inner.log();
  EXPECT_EQ(outer.log().find(request), std::string::npos) << outer.log();
}

// Mixed chains: Dropbear in front of OpenSSH and OpenSSH in front of
// Dropbear, each hop its own pooled connection.
TEST_F(JumpTest, DropbearServesAsJumpHostAndAsTarget) {
  if (auto why = DropbearHost::unavailable_reason()) GTEST_SKIP() << *why;
  auto started = DropbearHost::start({.authorized_keys = {user_key().public_text}});
  ASSERT_TRUE(started) << started.error();
  DropbearHost dropbear = std::move(*started);
  env.trust(dropbear.endpoint());
  auto sshd = host();
  const ConnectSpec dropbear_spec = spec_for(dropbear.endpoint(), "dropbear");
  const ConnectSpec sshd_spec = spec_for(sshd.endpoint(), "sshd");
  struct Case {
    const char* name;
    ConnectSpec jump;
    ConnectSpec target;
  };
  const Case cases[] = {{"Dropbear in front", dropbear_spec, sshd_spec}, {"OpenSSH in front", sshd_spec, dropbear_spec}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectSpec target = behind(c.target, c.jump);
    target.pool_key += ":behind:" + c.jump.label;
    auto opened = env.run(open_session_channel(env.pool, target, env.context));
    ASSERT_TRUE(opened) << opened.error().message() << dropbear.log() << sshd.log();
    auto output = env.run(run_command(opened->channel, "echo hop"));
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->out, "hop\n");
    ASSERT_TRUE(opened->lease.connection()->jump_lease());
    EXPECT_EQ(opened->lease.connection()->jump_lease()->connection(), only(c.jump));
  }
}

TEST_F(JumpTest, AJumpHostThatRefusesForwardingIsNamedInTheError) {
  auto jump_host = host({.forwarding = false});
  auto target_host = host();
  auto jump = spec_for(jump_host.endpoint(), "jump");
  auto target = behind(spec_for(target_host.endpoint(), "target"), jump);
  auto failed = env.run(connect_new(env.pool, target, env.context));
  ASSERT_FALSE(failed);
  const std::string prefix = "connection error: jump host jump could not reach 127.0.0.1:" +
                             std::to_string(target_host.port()) + ": ";
  EXPECT_EQ(failed.error().message().rfind(prefix, 0), 0u) << failed.error().message();
  // The jump host's connection stays pooled for others.
  EXPECT_TRUE(env.pool->has_connection(jump.pool_key));
  EXPECT_FALSE(env.pool->has_connection(target.pool_key));
}

TEST_F(JumpTest, AnUnreachableJumpHostReportsItsOwnAddress) {
  auto target_host = host();
  auto port = pick_free_port("127.0.0.1");
  ASSERT_TRUE(port);
  ConnectSpec jump;
  jump.pool_key = "host:jump";
  jump.label = "jump";
  jump.address = "127.0.0.1";
  jump.port = *port;
  jump.username = "nobody";
  auto target = behind(spec_for(target_host.endpoint(), "target"), jump);
  auto failed = env.run(connect_new(env.pool, target, env.context));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "connection error: 127.0.0.1:" + std::to_string(*port) + ": Connection refused");
}

// Nobody uses the chain any more: it unwinds from the target outwards, one
// idle countdown per level.
TEST_F(JumpTest, AnUnusedChainClosesFromTheTargetOutwards) {
  auto outer = host();
  auto inner = host();
  auto target_host = host();
  auto outer_spec = spec_for(outer.endpoint(), "outer");
  auto inner_spec = behind(spec_for(inner.endpoint(), "inner"), outer_spec);
  auto target = behind(spec_for(target_host.endpoint(), "target"), inner_spec);
  {
    auto opened = env.run(open_session_channel(env.pool, target, env.context));
    ASSERT_TRUE(opened) << opened.error().message();
  }
  auto t = only(target);
  auto i = only(inner_spec);
  auto o = only(outer_spec);
  ASSERT_TRUE(t && i && o);
  std::weak_ptr<PooledConnection> target_alive = t;
  t.reset();
  settle_jumps();
  env.manual->advance(30s);
  ASSERT_TRUE(eventually_in_jumps([&] { return target_alive.expired(); }));
  EXPECT_FALSE(i->handle().is_closed());
  settle_jumps();
  env.manual->advance(30s);
  ASSERT_TRUE(eventually_in_jumps([&] { return i->handle().is_closed(); }));
  EXPECT_FALSE(o->handle().is_closed());
  std::weak_ptr<PooledConnection> inner_alive = i;
  i.reset();
  ASSERT_TRUE(eventually_in_jumps([&] { return inner_alive.expired(); }));
  settle_jumps();
  env.manual->advance(30s);
  EXPECT_TRUE(eventually_in_jumps([&] { return o->handle().is_closed(); }));
}

}  // namespace
}  // namespace qor::test
