// The session-window commands on a platform that records the windows asked
// for: argument limits, labels, titles, placement and the start scripts,
// and the tab description's written form. Real windows open in the
// end-to-end suite.

#include "shell/session_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app_acl.hpp"
#include "platform/command.hpp"
#include "platform_doubles.hpp"
#include "qor/json/value.hpp"

namespace qor::desktop {
namespace {

class RecordingWindows final : public Platform {
 public:
  std::vector<Window*> windows() override { return {}; }
  Window* window(std::string_view label) override {
    return label == "main" ? reinterpret_cast<Window*>(this) : nullptr;  // only looked up, never used
  }
  WindowResult<Window*> create_window(const WindowConfig& config) override {
    if (refuse) return tl::unexpected(std::string("cannot make it"));
    configs.push_back(config);
    return static_cast<Window*>(nullptr);
  }
  WindowResult<std::vector<Monitor>> monitors() override {
    return std::vector<Monitor>{Monitor{"m", {0, 0}, {1920, 1080}, 1, {0, 0}, {1920, 1080}}};
  }
  std::optional<std::string> display_server() const override { return server; }
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view label, std::string_view name, std::string json) override {
    emitted.push_back(std::string(label) + " " + std::string(name) + " " + json);
  }
  void exit(int) override {}

  std::vector<WindowConfig> configs;
  std::vector<std::string> emitted;
  std::optional<std::string> server = "x11";
  bool refuse = false;
};

class Host final : public CallHost {
 public:
  Platform& platform() override { return platform_; }
  std::shared_ptr<ByteChannel> open_channel(std::uint64_t) override { return nullptr; }
  RecordingWindows platform_;
};

class SessionWindowsTest : public ::testing::Test {
 protected:
  SessionWindowsTest() {
    table_.add("window_open_layout", window_open_layout);
    table_.add("window_open_session", window_open_session);
    table_.add("window_transfer_tab", window_transfer_tab);
  }
  Reply call(std::string command, std::string args) {
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args_json = std::move(args);
    invocation.window_label = "main";
    invocation.page_uri = "qorvane://app/index.html";
    auto sink = std::make_shared<doubles::RecordingSink>();
    table_.dispatch(invocation, host_, Responder(sink));
    auto replies = sink->wait_for(1);
    return replies.empty() ? Reply::failure("no reply") : replies.front();
  }
  static std::string tabs(int n, std::string_view title = "t") {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"title":")" + std::string(title) + R"("})";
    return out + "]";
  }
  RecordingWindows& platform() { return host_.platform_; }

  Host host_;
  CommandTable table_{application_acl()};
};

TEST_F(SessionWindowsTest, TabDescriptionsKeepEveryKeyInByteOrder) {
  auto value = json::parse_document(R"({"sessionId":"s1","title":"db1","kind":"terminal","state":{"b":1,"a":[{"z":0,"y":1}]}})");
  auto tab = read_tab_transfer(*value);
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ(write_window_open_payload(*tab),
            R"({"title":"db1","kind":"terminal","sessionId":"s1","state":{"a":[{"y":1,"z":0}],"b":1}})");
  EXPECT_EQ(read_tab_transfer(*json::parse_document(R"({"kind":"x"})")).error(), "missing field `title`");
  EXPECT_EQ(read_tab_transfer(*json::parse_document(R"({"title":5})")).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_NE(read_tab_transfer(*json::parse_document("[]")).error().find("expected struct TabTransfer"), std::string::npos);
}

TEST_F(SessionWindowsTest, LayoutWindowsTakeLabelsOnlyWhenTheyOpen) {
  EXPECT_EQ(call("window_open_layout", R"({"tabs":[]})").json(), R"("a window needs 1 to 200 tabs")");
  EXPECT_EQ(call("window_open_layout", R"({"tabs":)" + tabs(201) + "}").json(), R"("a window needs 1 to 200 tabs")");
  // Titles that would break out of a script stay inside their literals.
  const Reply first = call("window_open_layout", R"({"tabs":[{"title":"a\"};alert(1);//"},{"title":"b"},{"title":"c"}],"active":5})");
  ASSERT_TRUE(first.ok()) << first.json();
  EXPECT_EQ(first.json(), R"("session-w1")");
  ASSERT_EQ(platform().configs.size(), 1u);
  const WindowConfig& config = platform().configs[0];
  EXPECT_EQ(config.title, "a\"};alert(1);// \u2014 Qorvane");
  EXPECT_FALSE(config.focus);
  EXPECT_EQ(config.width, 960);
  EXPECT_TRUE(config.center);
  ASSERT_EQ(config.start_scripts.size(), 1u);
  EXPECT_EQ(config.start_scripts[0],
            R"(window.__QOR_WINDOW__ = { session: "", title: "a\"};alert(1);//", detached: true, tabs: )"
            R"([{"title":"a\"};alert(1);//"},{"title":"b"},{"title":"c"}], active: 5 };)");

  // 200 tabs open; the refused calls above took no number, a failed window does.
  ASSERT_TRUE(call("window_open_layout", R"({"tabs":)" + tabs(200) + R"(,"bounds":{"x":10,"y":20,"width":200,"height":20000,"maximized":true}})").ok());
  EXPECT_EQ(platform().configs[1].label, "session-w2");
  EXPECT_EQ(platform().configs[1].width, 480);
  EXPECT_EQ(platform().configs[1].height, 10000);
  EXPECT_EQ(platform().configs[1].x, 10);
  EXPECT_TRUE(platform().configs[1].maximized);
  EXPECT_NE(platform().configs[1].start_scripts[0].find("active: null"), std::string::npos);
  platform().refuse = true;
  EXPECT_EQ(call("window_open_layout", R"({"tabs":)" + tabs(1) + "}").json(), R"("cannot make it")");
  platform().refuse = false;
  ASSERT_TRUE(call("window_open_layout", R"({"tabs":)" + tabs(1) + "}").ok());
  EXPECT_EQ(platform().configs.back().label, "session-w4");

  // A position on no monitor opens centred and not maximized.
  ASSERT_TRUE(call("window_open_layout", R"({"tabs":)" + tabs(1) + R"(,"bounds":[5000,5000,800,600,true]})").ok());
  EXPECT_TRUE(platform().configs.back().center);
  EXPECT_FALSE(platform().configs.back().maximized);
  // Wayland shows no positions: none is set, maximized still applies.
  platform().server = "wayland";
  ASSERT_TRUE(call("window_open_layout", R"({"tabs":)" + tabs(1) + R"(,"bounds":[10,10,800,600,true]})").ok());
  EXPECT_EQ(platform().configs.back().x, std::nullopt);
  EXPECT_TRUE(platform().configs.back().maximized);

  const std::string big = std::string(1048576, 'x');
  EXPECT_EQ(call("window_open_layout", R"({"tabs":[{"title":")" + big + R"("}]})").json(),
            R"("window description too large")");
}

TEST_F(SessionWindowsTest, SingleTabWindowsAndTransfers) {
  EXPECT_EQ(call("window_open_session", R"({"tab":{"title":")" + std::string(301, 'x') + R"("}})").json(),
            R"("tab description too large")");
  ASSERT_TRUE(call("window_open_session", R"({"tab":{"title":")" + std::string(300, 'x') + R"("}})").ok());
  EXPECT_EQ(platform().configs.back().label, "session-1");
  EXPECT_EQ(platform().configs.back().start_scripts[0].rfind(R"(window.__QOR_WINDOW__ = { session: "", )", 0), 0u);
  const Reply second = call("window_open_session", R"({"tab":{"sessionId":"s1","title":"db1","kind":"terminal"},"x":50,"y":5})");
  EXPECT_EQ(second.json(), R"("session-2")");
  EXPECT_EQ(platform().configs.back().start_scripts[0],
            R"(window.__QOR_WINDOW__ = { session: "s1", title: "db1", detached: true, tab: {"title":"db1","kind":"terminal","sessionId":"s1"} };)");
  EXPECT_EQ(platform().configs.back().x, 0);
  EXPECT_EQ(platform().configs.back().y, 0);
  ASSERT_TRUE(call("window_open_session", R"({"tab":{"title":"t","sessionId":7},"x":500})").ok());
  EXPECT_TRUE(platform().configs.back().center);

  EXPECT_EQ(call("window_transfer_tab", R"({"target":"session-9","tab":{"title":"t"}})").json(), R"("no window session-9")");
  EXPECT_TRUE(call("window_transfer_tab", R"({"target":"main","tab":{"title":"t","b":1,"a":2}})").ok());
  EXPECT_EQ(platform().emitted, (std::vector<std::string>{R"(main window://receive-tab {"title":"t","a":2,"b":1})"}));
  EXPECT_EQ(call("window_transfer_tab", R"({"target":"main","tab":{"title":")" + std::string(1048576, 'x') + R"("}})").json(),
            R"("tab description too large")");
}

}  // namespace
}  // namespace qor::desktop
