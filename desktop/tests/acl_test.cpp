#include <gtest/gtest.h>

#include <array>

#include "platform/acl.hpp"
#include "platform/app_acl.hpp"

namespace qor::desktop {
namespace {

TEST(AclTest, PermissionIdsTurnUnderscoresIntoDashes) {
  EXPECT_EQ(allow_permission_id("session_input"), "allow-session-input");
  EXPECT_EQ(deny_permission_id("session_input"), "deny-session-input");
  EXPECT_EQ(allow_permission_id("api"), "allow-api");
  EXPECT_EQ(allow_permission_id("update_install_on_quit"), "allow-update-install-on-quit");
}

TEST(AclTest, LabelPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},          {"main", "main2", false},        {"main", "mai", false},
      {"session-*", "session-1", true}, {"session-*", "session-w12", true}, {"session-*", "session-", true},
      {"session-*", "session", false},  {"session-*", "xsession-1", false}, {"*", "", true},
      {"a*b*c", "axxbyyc", true},       {"a*b*c", "axxbyy", false},       {"*-1", "session-1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
  }
}

TEST(AclTest, ApplicationGrantsEveryCommandToMainAndSessionWindowsOnly) {
  const Acl& acl = application_acl();
  ASSERT_EQ(application_commands().size(), 27u);
  for (auto command : application_commands()) {
    for (const char* label : {"main", "session-1", "session-w3"}) {
      EXPECT_TRUE(acl.allows(command, label, true)) << command << " " << label;
    }
    for (const char* label : {"automation-1", "Main", "sessions-1", "", "main-2"}) {
      EXPECT_FALSE(acl.allows(command, label, true)) << command << " " << label;
    }
    // Pages that are not the program's own get nothing, in any window.
    EXPECT_FALSE(acl.allows(command, "main", false)) << command;
  }
}

TEST(AclTest, ApplicationGrantsOnlyTheListedPlatformCommands) {
  const Acl& acl = application_acl();
  for (const char* command :
       {"plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text", "plugin:dialog|open",
        "plugin:dialog|save", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:window|close",
        "plugin:window|destroy", "plugin:window|set_title"}) {
    EXPECT_TRUE(acl.allows(command, "main", true)) << command;
  }
  for (const char* command :
       {"plugin:notification|notify", "plugin:opener|open_url", "plugin:updater|check", "plugin:process|restart",
        "plugin:window|set_size", "plugin:dialog|message", "api ", "API", "window_focuss", "event|listen"}) {
    EXPECT_FALSE(acl.allows(command, "main", true)) << command;
  }
}

TEST(AclTest, DenialOutweighsAGrant) {
  const std::array<std::string_view, 2> commands = {"one", "two"};
  const auto catalogue = command_permissions("", "", commands);
  const std::array<Capability, 2> capabilities = {
      Capability{"all", {"*"}, {"allow-one", "allow-two"}},
      Capability{"locked", {"session-*"}, {"deny-two"}},
  };
  auto acl = Acl::resolve(catalogue, capabilities);
  ASSERT_TRUE(acl);
  EXPECT_TRUE(acl->allows("two", "main", true));
  EXPECT_TRUE(acl->allows("one", "session-1", true));
  EXPECT_FALSE(acl->allows("two", "session-1", true));
}

TEST(AclTest, ComponentPermissionsAddressCommandsByKey) {
  const std::array<std::string_view, 1> commands = {"emit_to"};
  const auto catalogue = command_permissions("core:event:", "plugin:event|", commands);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].id, "core:event:allow-emit-to");
  EXPECT_EQ(catalogue[0].allow, std::vector<std::string>{"plugin:event|emit_to"});
  EXPECT_EQ(catalogue[1].id, "core:event:deny-emit-to");
  EXPECT_EQ(catalogue[1].deny, std::vector<std::string>{"plugin:event|emit_to"});
}

TEST(AclTest, UnknownPermissionFailsResolution) {
  const std::array<std::string_view, 1> commands = {"one"};
  const auto catalogue = command_permissions("", "", commands);
  const std::array<Capability, 1> capabilities = {Capability{"c", {"main"}, {"allow-two"}}};
  auto acl = Acl::resolve(catalogue, capabilities);
  ASSERT_FALSE(acl);
  EXPECT_EQ(acl.error(), "capability c names unknown permission allow-two");
}

TEST(AclTest, RefusalText) { EXPECT_EQ(acl_refusal("window_focus"), "Command window_focus not allowed by ACL"); }

}  // namespace
}  // namespace qor::desktop
