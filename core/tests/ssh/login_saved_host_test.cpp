#include "login_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

class SavedHostTest : public LoginTest {
 protected:
  Host host(const std::string& name, const Endpoint& endpoint, InheritableSettings overrides,
            std::optional<Uuid> group = std::nullopt) {
    HostInput input;
    input.group_id = group;
    input.name = name;
    input.address = endpoint.host;
    input.port = endpoint.port;
    input.overrides = std::move(overrides);
    input.start_directory = "/srv";
    auto made = create_host(*store_, input);
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : Host{};
  }
  LoginContext login_context() {
    return LoginContext{store_, prompts_, session_, std::string("window-3"), env.blocking};
  }
};

TEST_F(SavedHostTest, SpecsFollowTheStore) {
  const Endpoint far{"10.0.0.9", 2222, "", {}};
  const Endpoint near{"10.0.0.8", 22, "", {}};
  const Uuid key = credential(key_secret(user_key().private_text));
  GroupInput group_input;
  group_input.name = "dc";
  group_input.defaults.username = "deploy";
  group_input.defaults.credential_id = key;
  auto group = create_group(*store_, group_input);
  ASSERT_TRUE(group) << group.error().message();
  GroupInput edge;
  edge.name = "edge";
  auto edge_group = create_group(*store_, edge);
  ASSERT_TRUE(edge_group) << edge_group.error().message();
  const Host bastion = host("bastion", near, {.username = "jumper"}, edge_group->id);
  const Host web = host("web01", far, {.jump_host_id = bastion.id}, group->id);

  auto resolved = resolve_jump_chain(*store_, web.id, std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().message();
  const ConnectSpec& spec = resolved->spec;
  EXPECT_EQ(spec.pool_key, "host:" + web.id.to_string());
  EXPECT_EQ(spec.label, "web01");
  EXPECT_EQ(spec.address, "10.0.0.9");
  EXPECT_EQ(spec.port, 2222);
  EXPECT_EQ(spec.username, "deploy");
  EXPECT_EQ(spec.credential_id, key);
  EXPECT_EQ(spec.start_directory, "/srv");
  EXPECT_FALSE(spec.key_only);
  ASSERT_TRUE(spec.jump);
  EXPECT_EQ(spec.jump->pool_key, "host:" + bastion.id.to_string());
  EXPECT_EQ(spec.jump->username, "jumper");
  EXPECT_FALSE(spec.jump->jump);

  AccountInput account_input;
  account_input.owner = NodeRef::host(web.id);
  account_input.label = "ops";
  account_input.username = "operator";
  auto account = create_account(*store_, account_input);
  ASSERT_TRUE(account) << account.error().message();
  auto with_account = resolve_jump_chain(*store_, web.id, account->id);
  ASSERT_TRUE(with_account) << with_account.error().message();
  EXPECT_EQ(with_account->spec.pool_key, "host:" + web.id.to_string() + ":acct:" + account->id.to_string());
  EXPECT_EQ(with_account->spec.username, "operator");
  EXPECT_EQ(with_account->login.id, account->id);

  // A group's jump host closes a loop: web01 -> bastion -> web01 ...
  GroupInput edge_input = edge;
  edge_input.defaults.jump_host_id = web.id;
  auto closed = update_group(*store_, edge_group->id, edge_input);
  ASSERT_TRUE(closed) << closed.error().message();
  auto loop = resolve_jump_chain(*store_, web.id, std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "the jump host chain is too deep");

  auto missing = resolve_jump_chain(*store_, Uuid::v4(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

// The whole path: the ConnectSpec from the store, the host key put to the user and
// stored, the login with the stored key, and the connection pooled.
TEST_F(SavedHostTest, ConnectsThroughTheStore) {
  auto started = start_keyed_sshd();
  ASSERT_TRUE(started) << started.error();
  const Uuid key = credential(key_secret(user_key().private_text));
  const Host web = host("web01", started->endpoint(), {.username = started->user(), .credential_id = key});

  auto future = env.start(connect_saved_host(env.pool, login_context(), 15s, web.id, std::nullopt));
  auto prompt = next_prompt();
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(std::holds_alternative<HostKeyUnknownPrompt>(prompt->kind.kind));
  answer(*prompt, PromptResponse{PromptResponse::HostKey{true}});
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto lease = future.get();
  ASSERT_TRUE(lease) << lease.error().message() << started->log();
  EXPECT_EQ(env.pool->connections("host:" + web.id.to_string()).size(), 1u);

  // The second lease shares the pooled connection and asks nothing.
  auto again = env.run(connect_saved_host(env.pool, login_context(), 15s, web.id, std::nullopt));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(env.pool->connections("host:" + web.id.to_string()).size(), 1u);
  EXPECT_EQ(prompts_published(), 0);
}

}  // namespace
}  // namespace qor::test
