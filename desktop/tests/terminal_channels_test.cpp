#include "shell/terminal_channels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/app_acl.hpp"
#include "platform/byte_channel.hpp"
#include "platform/command.hpp"
#include "platform_doubles.hpp"
#include "qor/runtime/runtime.hpp"
#include "shell/app_state.hpp"
#include "shell/interface_commands.hpp"
#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

using doubles::NoWindows;
using doubles::RecordingSink;

// A page channel that takes everything; only whether anything was sent
// matters here.
class CountingChannel final : public ByteChannel {
 public:
  Send send_bytes(std::span<const std::uint8_t>) override {
    ++sent;
    return Send::Sent;
  }
  Send send_json(std::string) override { return Send::Sent; }
  void on_writable(std::function<void()>) override {}
  bool closed() const override { return false; }
  std::atomic<int> sent{0};
};

class TerminalHost final : public CallHost {
 public:
  Platform& platform() override { return platform_; }
  std::shared_ptr<ByteChannel> open_channel(std::uint64_t id) override { return id == 7 ? channel : nullptr; }
  std::shared_ptr<CountingChannel> channel = std::make_shared<CountingChannel>();

 private:
  NoWindows platform_;
};

// The terminal commands on a real engine with no open session: everything
// they decide before a session is involved, and the engine's answers.
class TerminalChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-terminal");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    std::filesystem::create_directories(dir_->path() / "data");
    auto core = Core::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error().debug();
    runtime_.start();
    state_ = std::make_shared<AppState>(dir_->path() / "data", *core, runtime_, GraphicsState{}, std::nullopt);
    ShellServices services;
    services.open_uri = [](const std::string&) -> tl::expected<void, std::string> { return {}; };
    services.open_path = [](const std::filesystem::path&) -> tl::expected<void, std::string> { return {}; };
    services.os_integration = [] { return OsIntegrationState{}; };
    services.restart = [] {};
    add_interface_commands(table_, state_, std::move(services));
  }

  void TearDown() override {
    state_->attachments.cancel_all();
    state_->core.lock();
    runtime_.stop();
    runtime_.join();
  }

  Reply call(std::string command, std::string args) {
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args_json = std::move(args);
    invocation.window_label = "main";
    invocation.page_uri = "qorvane://app/index.html";
    auto sink = std::make_shared<RecordingSink>();
    table_.dispatch(invocation, host_, Responder(sink));
    auto replies = sink->wait_for(1);
    EXPECT_EQ(replies.size(), 1u) << invocation.command;
    return replies.empty() ? Reply::failure("no reply") : replies.front();
  }

  void create_vault() {
    auto created = call("api", R"({"request":["local",{"cmd":"vaultInitialize","password":"pw-123456"}]})");
    ASSERT_TRUE(created.ok()) << created.json();
  }

  static std::string input_args(const std::string& session, std::size_t size) {
    return R"({"sessionId":")" + session + R"(","data":")" + std::string(size, 'x') + "\"}";
  }

  std::optional<test::TempDir> dir_;
  Runtime runtime_{2};
  std::shared_ptr<AppState> state_;
  CommandTable table_{application_acl()};
  TerminalHost host_;
};

const std::string kSession = "3f2a9c1e-8b4d-4e6f-9a0b-1c2d3e4f5a6b";

TEST_F(TerminalChannelsTest, AttachNeedsAnOpenVaultAndALiveSession) {
  struct Case {
    std::string name;
    bool vault;
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"locked", false, R"({"sessionId":")" + kSession + R"(","channel":"__QOR_CHANNEL__:7"})",
       R"({"code":"locked","message":"the vault is locked"})"},
      {"no such session", true, R"({"sessionId":")" + kSession + R"(","channel":"__QOR_CHANNEL__:7"})",
       R"({"code":"notFound","message":"not found: session )" + kSession + R"("})"},
      {"not a channel of the page", true, R"({"sessionId":")" + kSession + R"(","channel":"__QOR_CHANNEL__:8"})",
       R"("invalid args `channel` for command `session_attach`: expected a channel of the calling page")"},
      {"no session id", true, R"({"channel":"__QOR_CHANNEL__:7"})",
       R"("command session_attach missing required key sessionId")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.vault && !state_->core.vault_status().is_unlocked()) create_vault();
    auto reply = call("session_attach", c.args);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.json(), c.expected);
  }
  // No pump started and nothing reached the page.
  EXPECT_EQ(state_->attachments.size(), 0u);
  EXPECT_EQ(host_.channel->sent.load(), 0);
}

TEST_F(TerminalChannelsTest, InputIsBoundedThenHandedToTheEngine) {
  const std::string too_large = R"({"code":"invalidInput","message":"input too large"})";
  const std::string locked = R"({"code":"locked","message":"the vault is locked"})";
  const std::string not_found = R"({"code":"notFound","message":"not found: session )" + kSession + R"("})";
  // The bound comes first, whatever the vault; at the bound the engine decides.
  EXPECT_EQ(call("session_input", input_args(kSession, kMaxSessionInput + 1)).json(), too_large);
  EXPECT_EQ(call("session_input", input_args(kSession, kMaxSessionInput)).json(), locked);
  create_vault();
  EXPECT_EQ(call("session_input", input_args(kSession, kMaxSessionInput + 1)).json(), too_large);
  EXPECT_EQ(call("session_input", input_args(kSession, kMaxSessionInput)).json(), not_found);
  // The bound counts bytes of UTF-8, not characters: "é" is two.
  std::string accented;
  for (std::size_t i = 0; i < kMaxSessionInput / 2; ++i) accented += "é";
  EXPECT_EQ(call("session_input", R"({"sessionId":")" + kSession + R"(","data":")" + accented + "\"}").json(),
            not_found);
  EXPECT_EQ(call("session_input", R"({"sessionId":")" + kSession + R"(","data":")" + accented + "x\"}").json(),
            too_large);
  EXPECT_EQ(call("session_input", R"({"sessionId":")" + kSession + R"("})").json(),
            R"("command session_input missing required key data")");
}

TEST_F(TerminalChannelsTest, DetachingAnythingRepliesNull) {
  const Uuid attached = Uuid::v4();
  CancellationToken pump;
  state_->attachments.insert(attached, pump);
  for (const auto& id : {attached.to_string(), attached.to_string(), Uuid::v4().to_string()}) {
    auto reply = call("session_detach", R"({"attachId":")" + id + "\"}");
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(reply.json(), "null");
  }
  // The detach cancelled the pump and emptied its entry.
  EXPECT_TRUE(pump.is_cancelled());
  EXPECT_EQ(state_->attachments.size(), 0u);
  auto bad = call("session_detach", R"({"attachId":"nope"})");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.json().rfind(R"("invalid args `attachId` for command `session_detach`: )", 0), 0u) << bad.json();
}

}  // namespace
}  // namespace qor::desktop
