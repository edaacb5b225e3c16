#include "qor/keyops/sshd_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qor {
namespace {

TEST(SshdConfigText, IncludedDropinFolder) {
  struct Case {
    const char* main;
    std::optional<std::string> folder;
  } cases[] = {
      {"Include /etc/ssh/sshd_config.d/*.conf\n", "/etc/ssh/sshd_config.d"},
      {"include sshd_config.d/*.conf\n", "/etc/ssh/sshd_config.d"},
      {"Include \"/etc/ssh/sshd_config.d/*.conf\"\n", "/etc/ssh/sshd_config.d"},
      {"Include /usr/etc/ssh/sshd_config.d/*.conf\n", "/usr/etc/ssh/sshd_config.d"},
      {"Include /usr/etc/ssh/sshd_config.d/*.conf\nInclude /etc/ssh/sshd_config.d/*.conf\n", "/etc/ssh/sshd_config.d"},
      {"Include /etc/ssh/sshd_config.d/*\nInclude /etc/ssh/conf.d/*.conf\n", std::nullopt},
      {"Port 22\nMatch User x\nInclude /etc/ssh/sshd_config.d/*.conf\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(included_dropin_dir(c.main), c.folder) << c.main;
}

TEST(SshdConfigText, LineThatBeatsTheDropin) {
  struct Case {
    const char* main;
    std::optional<std::string> line;
  } cases[] = {
      {"  PasswordAuthentication yes \nInclude /etc/ssh/sshd_config.d/*.conf\n", "PasswordAuthentication yes"},
      {"Include /etc/ssh/sshd_config.d/*.conf\nPasswordAuthentication yes\n", std::nullopt},
      {"KbdInteractiveAuthentication no\nInclude /etc/ssh/sshd_config.d/*.conf\n", std::nullopt},
      {"ChallengeResponseAuthentication\nInclude x\n", "ChallengeResponseAuthentication"},
      {"# PasswordAuthentication yes\nInclude x\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(blocking_password_line(c.main), c.line) << c.main;
}

TEST(SshdConfigText, EffectiveValueAndDump) {
  EXPECT_EQ(sshd_effective_value("port 22\npasswordauthentication YES\n", "passwordauthentication"), "yes");
  EXPECT_EQ(sshd_effective_value("PasswordAuthentication yes\n", "passwordauthentication"), std::nullopt);
  EXPECT_EQ(sshd_effective_value("passwordauthentication\n", "passwordauthentication"), "");

  const SshdConfigDump dump = parse_sshd_config_dump(
      "main=/etc/ssh/sshd_config\nsshd=/usr/sbin/sshd\n---qor-config---\nPort 22\n\n"
      "---qor-dropin---/etc/ssh/sshd_config.d\nA no\n\n---qor-dropin---/usr/etc/ssh/sshd_config.d\nB no\n");
  EXPECT_EQ(dump.main_path, "/etc/ssh/sshd_config");
  EXPECT_EQ(dump.sshd_path, "/usr/sbin/sshd");
  EXPECT_EQ(dump.main_text, "\nPort 22\n\n");
  ASSERT_EQ(dump.drop_ins.size(), 2u);
  EXPECT_EQ(dump.drop_ins.at("/etc/ssh/sshd_config.d"), "A no\n");   // the file ended with a line feed
  EXPECT_EQ(dump.drop_ins.at("/usr/etc/ssh/sshd_config.d"), "B no");  // this one did not
}

}  // namespace
}  // namespace qor
