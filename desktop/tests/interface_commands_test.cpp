#include "shell/interface_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/app_acl.hpp"
#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "platform_doubles.hpp"
#include "qor/runtime/runtime.hpp"
#include "shell/app_state.hpp"
#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

using namespace std::chrono_literals;
using doubles::NoWindows;
using doubles::RecordingSink;

class InterfaceHost final : public CallHost {
 public:
  Platform& platform() override { return platform_; }
  std::shared_ptr<ByteChannel> open_channel(std::uint64_t) override { return nullptr; }

 private:
  NoWindows platform_;
};

// The commands on a real engine with an empty data folder; opening links
// and files is recorded instead of handed to the desktop.
class InterfaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-shell");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    std::filesystem::create_directories(dir_->path() / "data");
    std::filesystem::create_directories(dir_->path() / "run");
    ::setenv("XDG_RUNTIME_DIR", (dir_->path() / "run").c_str(), 1);
    auto core = Core::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error().debug();
    runtime_.start();
    state_ = std::make_shared<AppState>(dir_->path() / "data", *core, runtime_, GraphicsState{},
                                        dir_->path() / "run" / "Qorvane" / "Qorvane-staging");
    ShellServices services;
    services.open_uri = [this](const std::string& uri) -> tl::expected<void, std::string> {
      opened.push_back(uri);
      return {};
    };
    services.open_path = [this](const std::filesystem::path& path) -> tl::expected<void, std::string> {
      opened.push_back(path.string());
      return {};
    };
    services.os_integration = [] { return OsIntegrationState{}; };
    services.restart = [] {};
    add_interface_commands(table_, state_, std::move(services));
  }

  void TearDown() override {
    runtime_.stop();
    runtime_.join();
  }

  Reply call(std::string command, std::string args, std::string label = "main") {
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args_json = std::move(args);
    invocation.window_label = std::move(label);
    invocation.page_uri = "qorvane://app/index.html";
    return dispatch(invocation);
  }

  Reply raw_call(std::string command, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.window_label = "main";
    invocation.page_uri = "qorvane://app/index.html";
    invocation.raw = true;
    invocation.body.assign(body.begin(), body.end());
    invocation.headers = std::move(headers);
    return dispatch(invocation);
  }

  Reply dispatch(Invocation invocation) {
    auto sink = std::make_shared<RecordingSink>();
    table_.dispatch(invocation, host_, Responder(sink));
    auto replies = sink->wait_for(1);
    EXPECT_FALSE(replies.empty()) << invocation.command << " did not answer";
    return replies.empty() ? Reply::failure("no reply") : replies.front();
  }

  static void expect_failure(const Reply& reply, std::string_view json) {
    EXPECT_FALSE(reply.ok()) << reply.json();
    EXPECT_EQ(reply.json(), json);
  }

  std::optional<test::TempDir> dir_;
  Runtime runtime_{2};
  std::shared_ptr<AppState> state_;
  CommandTable table_{application_acl()};
  InterfaceHost host_;
  std::vector<std::string> opened;
};

// Every command the page is granted has its handler: a granted name without
// one would reach the page as an unknown command.
TEST_F(InterfaceCommandsTest, EveryGrantedCommandHasItsHandler) {
  for (auto command : application_commands()) EXPECT_TRUE(table_.contains(command)) << command;
  // platform_info answers in the windows the commands run in.
  auto info = call("platform_info", "{}");
  ASSERT_TRUE(info.ok()) << info.json();
  EXPECT_NE(info.json().find(R"("windowLabel":"main")"), std::string::npos) << info.json();
}

TEST_F(InterfaceCommandsTest, RequestsReachTheEngineAsTheLocalUser) {
  expect_failure(call("api", "{}"), R"("command api missing required key request")");
  expect_failure(
      call("api", R"({"request":["local"]})"),
      R"("invalid args `request` for command `api`: invalid length 1, expected struct Request with 2 elements")");
  expect_failure(call("api", R"({"request":{"user":5,"command":{"cmd":"vaultStatus"}}})"),
                 R"("invalid args `request` for command `api`: invalid type: integer `5`, expected a string")");

  auto status = call("api", R"({"request":{"user":"admin","command":{"cmd":"vaultStatus"},"extra":1}})");
  ASSERT_TRUE(status.ok()) << status.json();
  EXPECT_NE(status.json().find(R"("state":"uninitialized")"), std::string::npos) << status.json();
  auto same = call("api", R"({"request":["local",{"cmd":"vaultStatus"}]})");
  EXPECT_EQ(same.json(), status.json());

  // The store is closed until the vault exists: the engine's error object.
  expect_failure(call("api", R"({"request":{"user":"local","command":{"cmd":"listTree"}}})"),
                 R"({"code":"locked","message":"the vault is locked"})");
  auto created =
      call("api", R"({"request":{"user":"local","command":{"cmd":"vaultInitialize","password":"pw-123456"}}})");
  ASSERT_TRUE(created.ok()) << created.json();
  auto tree = call("api", R"({"request":{"user":"local","command":{"cmd":"listTree"}}})");
  EXPECT_TRUE(tree.ok()) << tree.json();
}

TEST_F(InterfaceCommandsTest, OnlyWebLinksOpenAndInTheirNormalForm) {
  EXPECT_TRUE(call("open_external", R"({"url":"HTTPS://Example.COM"})").ok());
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
  expect_failure(call("open_external", R"({"url":"mailto:a@b.c"})"), R"("only http and https links can be opened")");
  expect_failure(call("open_external", R"({"url":"file:///etc/passwd"})"),
                 R"("only http and https links can be opened")");
  expect_failure(call("open_external", R"({"url":"example.com"})"), R"("relative URL without a base")");
  expect_failure(call("open_external", "{}"), R"("command open_external missing required key url")");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(InterfaceCommandsTest, EditFilesOnlyFromTheEditFolder) {
  const auto edit = dir_->path() / "run" / "Qorvane" / "Qorvane-edit";
  expect_failure(call("open_edit_file", R"({"path":"/etc/hosts"})"), R"("No such file or directory")");
  std::filesystem::create_directories(edit / "h");
  ASSERT_TRUE(test::write_file(edit / "h" / "run.sh", "#!/bin/sh\n"));
  EXPECT_TRUE(call("open_edit_file", "{\"path\":\"" + (edit / "h" / "run.sh").string() + "\"}").ok());
  expect_failure(call("open_edit_file", "{\"path\":\"" + (edit / ".." / ".." / ".." / "data").string() + "\"}"),
                 R"("only files opened for remote editing can be opened")");
  EXPECT_EQ(opened, std::vector<std::string>{(std::filesystem::canonical(edit) / "h" / "run.sh").string()});
}

TEST_F(InterfaceCommandsTest, StagedUploadThroughTheCommands) {
  auto begun = call("stage_upload_begin", R"({"name":"dir/file.bin"})");
  ASSERT_TRUE(begun.ok()) << begun.json();
  const std::string id = begun.json().substr(1, begun.json().size() - 2);
  EXPECT_TRUE(raw_call("stage_upload_chunk", "abc", {{"Stage-Id", id}}).ok());
  expect_failure(raw_call("stage_upload_chunk", "x", {}), R"("missing stage-id header")");
  expect_failure(raw_call("stage_upload_chunk", "x", {{"stage-id", "nope"}}), R"("missing stage-id header")");
  expect_failure(raw_call("stage_upload_chunk", "x", {{"stage-id", Uuid::v4().to_string()}}), R"("unknown upload")");
  // A JSON body instead of bytes leaves the upload open.
  Invocation json_chunk;
  json_chunk.command = "stage_upload_chunk";
  json_chunk.window_label = "main";
  json_chunk.page_uri = "qorvane://app/index.html";
  json_chunk.args_json = "{}";
  json_chunk.headers = {{"stage-id", id}};
  expect_failure(dispatch(json_chunk), R"("expected raw bytes")");
  EXPECT_TRUE(raw_call("stage_upload_chunk", "def", {{"stage-id", id}}).ok());

  auto bad_abort = call("stage_upload_finish", "{\"id\":\"" + id + "\",\"abort\":\"no\"}");
  EXPECT_FALSE(bad_abort.ok());
  EXPECT_EQ(bad_abort.json().rfind("\"invalid args `abort` for command `stage_upload_finish`: invalid type: ", 0), 0u)
      << bad_abort.json();
  auto finished = call("stage_upload_finish", "{\"id\":\"" + id + "\",\"abort\":false}");
  ASSERT_TRUE(finished.ok()) << finished.json();
  const auto path = dir_->path() / "run" / "Qorvane" / "Qorvane-staging" / id / "file.bin";
  EXPECT_EQ(finished.json(), "\"" + path.string() + "\"");
  EXPECT_EQ(test::read_file(path).value(), "abcdef");
  expect_failure(call("stage_upload_finish", "{\"id\":\"" + id + "\",\"abort\":true}"), R"("unknown upload")");
}

TEST_F(InterfaceCommandsTest, SettingsOfTheShell) {
  auto saved = call("graphics_set", R"({"mode":"compatible"})");
  ASSERT_TRUE(saved.ok()) << saved.json();
  EXPECT_EQ(saved.json(),
            R"({"supported":true,"saved":"compatible","active":"default","envOverride":null,"external":[]})");
  EXPECT_EQ(call("graphics_get", "{}").json(), saved.json());
  auto bad = call("graphics_set", R"({"mode":"fast"})");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.json().rfind("\"invalid args `mode` for command `graphics_set`: unknown variant `fast`", 0), 0u)
      << bad.json();

  EXPECT_TRUE(call("window_set_snapping", R"({"enabled":false})").ok());
  EXPECT_FALSE(state_->snapping_enabled.load());
  expect_failure(call("window_set_snapping", "{}"), R"("command window_set_snapping missing required key enabled")");
  EXPECT_TRUE(call("os_integration", "{}").ok());
}

TEST_F(InterfaceCommandsTest, UpdatesWithoutTheBuildsKeyAreNotSetUp) {
  expect_failure(call("update_check", "{}"), R"("updates are not set up in this build")");
  expect_failure(call("update_install_on_quit", "{}"), R"("no update has been found yet; check again")");
  // No start-up check ran.
  EXPECT_EQ(call("update_startup", "{}").json(), R"({"ran":false,"update":null,"error":null})");
  // Other windows may call none of them, the request command included.
  expect_failure(call("api", R"({"request":["local",{"cmd":"vaultStatus"}]})", "settings"),
                 R"("Command api not allowed by ACL")");
}

}  // namespace
}  // namespace qor::desktop
