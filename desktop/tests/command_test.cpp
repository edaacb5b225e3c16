#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/acl.hpp"
#include "platform/byte_channel.hpp"
#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "platform_doubles.hpp"

namespace qor::desktop {
namespace {

using doubles::NoWindows;
using doubles::RecordingSink;

class OpenChannel final : public ByteChannel {
 public:
  Send send_bytes(std::span<const std::uint8_t>) override { return Send::Sent; }
  Send send_json(std::string) override { return Send::Sent; }
  void on_writable(std::function<void()>) override {}
  bool closed() const override { return false; }
};

class CommandHost final : public CallHost {
 public:
  Platform& platform() override { return platform_; }
  std::shared_ptr<ByteChannel> open_channel(std::uint64_t id) override {
    opened.push_back(id);
    return id == 5 ? std::make_shared<OpenChannel>() : nullptr;
  }
  std::vector<std::uint64_t> opened;

 private:
  NoWindows platform_;
};

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() : acl_(make_acl()), table_(acl_) {
    table_.add("flag", [this](Call& call) {
      ++runs_;
      auto abort = call.args().required<bool>("abort");
      if (!abort) return Reply::failure(abort.error());
      auto id = call.args().optional<Uuid>("id");
      if (!id) return Reply::failure(id.error());
      return Reply::value_json(*abort ? "true" : "false");
    });
    table_.add("raw", [](Call& call) {
      if (!call.raw()) return Reply::failure("expected raw bytes");
      auto id = call.header("Stage-Id");
      return Reply::text(std::string(id.value_or("none")) + ":" + std::to_string(call.body().size()));
    });
    table_.add("chan", [](Call& call) {
      auto channel = call.channel("channel");
      if (!channel) return Reply::failure(channel.error());
      return Reply::text((*channel)->send_bytes({}) == ByteChannel::Send::Sent ? "sent" : "not sent");
    });
    table_.add_task("later", [](Call& call, Responder respond) {
      auto text = call.args().required<std::string>("text");
      if (!text) return respond(Reply::failure(text.error()));
      std::thread([text = *text, respond = std::move(respond)]() mutable { respond(Reply::text(text)); }).detach();
    });
    table_.add_task("forget", [](Call&, Responder) {});
  }

  static Acl make_acl() {
    const std::array<std::string_view, 6> commands = {"flag", "raw", "chan", "later", "forget", "ghost"};
    const auto catalogue = command_permissions("", "", commands);
    Capability capability{"c", {"main", "session-*"}, {}};
    for (auto command : commands) capability.permissions.push_back(allow_permission_id(command));
    const std::array<Capability, 1> capabilities{capability};
    return *Acl::resolve(catalogue, capabilities);
  }

  Reply call(Invocation invocation) {
    auto sink = std::make_shared<RecordingSink>();
    table_.dispatch(invocation, host_, Responder(sink));
    auto replies = sink->wait_for(1);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply::failure("no reply") : replies.front();
  }

  static Invocation invocation(std::string command, std::string args, std::string label = "main",
                               std::string uri = "qorvane://app/index.html") {
    Invocation out;
    out.command = std::move(command);
    out.args_json = std::move(args);
    out.window_label = std::move(label);
    out.page_uri = std::move(uri);
    return out;
  }

  Acl acl_;
  CommandTable table_;
  CommandHost host_;
  int runs_ = 0;
};

TEST_F(CommandTableTest, RefusesBeforeAnyCommandCodeRuns) {
  struct Case {
    const char* label;
    const char* uri;
  };
  const Case cases[] = {{"automation-1", "qorvane://app/index.html"},
                        {"main", "qorvane://app.evil/index.html"},
                        {"main", "about:blank"},
                        {"session-2", "data:text/html,x"}};
  for (const auto& c : cases) {
    Reply reply = call(invocation("flag", "{\"abort\":true}", c.label, c.uri));
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.json(), "\"Command flag not allowed by ACL\"") << c.label << " " << c.uri;
  }
  EXPECT_EQ(runs_, 0);
  Reply reply = call(invocation("flag", "{\"abort\":true}", "session-w4"));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "true");
}

// A call's argument text can carry a password or a private key: once the
// call has been read (and run, or refused at any step) the text it came in
// is no longer in the buffer that held it.
TEST_F(CommandTableTest, TheArgumentTextIsWipedWhateverTheOutcome) {
  const std::string secret = "vault password 7f3a9c";
  struct Case {
    const char* what;
    Invocation call;
  };
  Case cases[] = {
      {"run", invocation("later", R"({"text":"x","password":")" + secret + R"("})")},
      {"refused by the ACL", invocation("later", R"({"password":")" + secret + R"("})", "automation-1")},
      {"without a row", invocation("ghost", R"({"password":")" + secret + R"("})")},
      {"arguments not an object", invocation("flag", "[\"" + secret + "\"]")},
      {"arguments not JSON", invocation("flag", "{\"password\":\"" + secret)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = std::make_shared<RecordingSink>();
    table_.dispatch(c.call, host_, Responder(sink));
    EXPECT_EQ(sink->wait_for(1).size(), 1u);
    const std::string& text = c.call.args_json;
    const std::string_view held(text.data(), text.capacity());
    EXPECT_EQ(held.find("7f3a9c"), std::string_view::npos) << "the argument text is still there";
    EXPECT_EQ(held.find_first_not_of('\0'), std::string_view::npos);
  }
}

TEST_F(CommandTableTest, GrantedNameWithoutARow) {
  Reply reply = call(invocation("ghost", "{}"));
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.json(), "\"command ghost not found\"");
}

TEST_F(CommandTableTest, ArgumentTexts) {
  struct Case {
    const char* args;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"{\"abort\":false}", true, "false"},
      {"{\"abort\":true,\"extra\":[1,2]}", true, "true"},
      {"{}", false, "\"command flag missing required key abort\""},
      {"{\"abort\":null}", false,
       "\"invalid args `abort` for command `flag`: invalid type: null, expected a boolean\""},
      {"{\"abort\":1}", false,
       "\"invalid args `abort` for command `flag`: invalid type: integer `1`, expected a boolean\""},
      {"{\"abort\":true,\"id\":null}", true, "true"},
      {"{\"abort\":true,\"id\":\"0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4\"}", true, "true"},
      {"[true]", false, "\"invalid args for command flag: expected an object\""},
      {"{\"abort\":", false, "\"invalid args for command flag: expected an object\""},
  };
  for (const auto& c : cases) {
    Reply reply = call(invocation("flag", c.args));
    EXPECT_EQ(reply.ok(), c.ok) << c.args;
    EXPECT_EQ(reply.json(), c.json) << c.args;
  }
  Reply bad_id = call(invocation("flag", "{\"abort\":true,\"id\":\"nope\"}"));
  EXPECT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.json().rfind("\"invalid args `id` for command `flag`: UUID parsing failed: ", 0), 0u)
      << bad_id.json();
}

TEST_F(CommandTableTest, RawCallsCarryBodyAndHeaders) {
  Invocation raw = invocation("raw", "");
  raw.raw = true;
  raw.body = {1, 2, 3};
  raw.headers = {{"stage-id", "abc"}};
  Reply reply = call(raw);
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "\"abc:3\"");
  Reply json_call = call(invocation("raw", "{}"));
  EXPECT_EQ(json_call.json(), "\"expected raw bytes\"");
}

TEST_F(CommandTableTest, ChannelArguments) {
  EXPECT_EQ(call(invocation("chan", "{\"channel\":\"__QOR_CHANNEL__:5\"}")).json(), "\"sent\"");
  const char* bad[] = {"{\"channel\":\"__QOR_CHANNEL__:6\"}", "{\"channel\":\"__QOR_CHANNEL__:5x\"}",
                       "{\"channel\":\"__QOR_CHANNEL__:\"}", "{\"channel\":\"5\"}"};
  for (const char* args : bad) {
    EXPECT_EQ(call(invocation("chan", args)).json(),
              "\"invalid args `channel` for command `chan`: expected a channel of the calling page\"")
        << args;
  }
  EXPECT_EQ(call(invocation("chan", "{}")).json(), "\"command chan missing required key channel\"");
  EXPECT_EQ(call(invocation("chan", "{\"channel\":5}")).json(),
            "\"invalid args `channel` for command `chan`: invalid type: integer `5`, expected a string\"");
  EXPECT_EQ(host_.opened, (std::vector<std::uint64_t>{5, 6}));
}

TEST_F(CommandTableTest, TaskAnswersFromAnotherThread) {
  Reply reply = call(invocation("later", "{\"text\":\"done\"}"));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "\"done\"");
}

TEST_F(CommandTableTest, ATaskThatDropsItsResponderStillAnswers) {
  Reply reply = call(invocation("forget", "{}"));
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.json(), "\"the command ended without a reply\"");
}

TEST(ResponderTest, AnswersOnce) {
  auto sink = std::make_shared<RecordingSink>();
  {
    Responder respond(sink);
    respond(Reply::null());
    respond(Reply::failure("second"));
    EXPECT_TRUE(respond.answered());
    Responder moved = std::move(respond);
  }
  auto replies = sink->wait_for(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].json(), "null");
}

}  // namespace
}  // namespace qor::desktop
