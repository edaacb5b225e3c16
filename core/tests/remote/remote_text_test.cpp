#include <gtest/gtest.h>

#include "qor/remote/parsers.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/winhost/clixml.hpp"
#include "qor/winhost/platform_probe.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor {
namespace {

RemoteCommand command(std::string text, SudoMode::Kind mode) {
  RemoteCommand made;
  made.command = std::move(text);
  made.sudo.kind = mode;
  if (mode == SudoMode::Kind::Password) made.sudo.password = SecretBuffer(std::string_view("pw"));
  return made;
}

TEST(SudoFormsTest, CommandLinesAndInput) {
  struct Case {
    const char* user;
    SudoMode::Kind mode;
    const char* line;
    std::optional<std::string> input;
  };
  const Case cases[] = {
      {"alice", SudoMode::Kind::None, "sh -c 'id -u'", std::nullopt},
      {"alice", SudoMode::Kind::Passwordless, "sudo -n -- sh -c 'id -u'", std::nullopt},
      {"alice", SudoMode::Kind::Password, "sudo -S -p '' -- sh -c 'exec </dev/null\nid -u'", "pw\n"},
      {" root\t", SudoMode::Kind::Password, "sh -c 'id -u'", std::nullopt},
      {"Root", SudoMode::Kind::Passwordless, "sudo -n -- sh -c 'id -u'", std::nullopt},
      {"toor", SudoMode::Kind::None, "sh -c 'id -u'", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto made = command("id -u", c.mode);
    EXPECT_EQ(wrap_remote_command(made, c.user), c.line) << c.user;
    auto input = remote_command_input(made, c.user);
    EXPECT_EQ(input ? std::optional<std::string>(std::string(input->view())) : std::nullopt, c.input) << c.user;
  }
  auto raw = command("ignored", SudoMode::Kind::None);
  raw.raw_command = "echo %OS% $env:OS";
  EXPECT_EQ(wrap_remote_command(raw, "alice"), "echo %OS% $env:OS");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a\nb"), "'a\nb'");
}

TEST(SudoFormsTest, ClassifiesSudoMessages) {
  using K = SudoMode::Kind;
  struct Case {
    std::uint32_t status;
    const char* err;
    K mode;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {127, "sh: 1: sudo: not found\n", K::Passwordless, "sudo is not installed on this host"},
      {1, "sh: 1: sudo: not found\n", K::Passwordless, std::nullopt},
      {1, "alice is not in the sudoers file.  This incident will be reported.\n", K::Password,
       "this account is not allowed to use sudo on this host"},
      {1, "Sorry, user alice may not run sudo on web01.\n", K::Password,
       "this account is not allowed to use sudo on this host"},
      {1, "sudo: sorry, you must have a tty to run sudo\n", K::Passwordless,
       "sudo on this host only works from a terminal (requiretty)"},
      {1, "Sorry, try again.\nsudo: 1 incorrect password attempt\n", K::Password, "sudo did not accept the password"},
      {1, "Sorry, try again.\n", K::Passwordless, "sudo on this host needs a password"},
      {1, "Sudo: a password is required\n", K::Password, "sudo on this host needs a password"},
      {1, "sudo: Ein Passwort ist notwendig\n", K::Passwordless, std::nullopt},
  };
  for (const auto& c : cases) {
    RemoteOutput output;
    output.err = c.err;
    output.exit_status = c.status;
    auto error = classify_sudo_failure(output, c.mode);
    EXPECT_EQ(error ? std::optional<std::string>(error->message()) : std::nullopt, c.error) << c.err;
  }
}

TEST(RemoteParsersTest, MarkersNumbersPortsAndSummaries) {
  EXPECT_EQ(marker_value("a=1\r\n   key=  value  \r\nkey=second\n", "key="), "value");
  EXPECT_EQ(marker_value("nothing here", "key="), "");
  EXPECT_EQ(parse_i64_in_range("07", 0, 2), 7);
  EXPECT_EQ(parse_i64_in_range("+7", 0, 2), 7);
  EXPECT_EQ(parse_i64_in_range("-7", 0, 2), -7);
  EXPECT_EQ(parse_i64_in_range("1\u00e9", 0, 2), std::nullopt);
  EXPECT_EQ(parse_i64_in_range(" 7", 0, 2), std::nullopt);
  EXPECT_EQ(parse_i64_in_range("-", 0, 1), std::nullopt);
  EXPECT_EQ(parse_i64_in_range("12", 1, 3), std::nullopt);
  EXPECT_EQ(parse_port(" 22 "), 22);
  EXPECT_EQ(parse_port("+22"), 22);
  for (const char* bad : {"0", "65536", "-1", "22a", "", " 99999999999 "})
    EXPECT_EQ(parse_port(bad), tl::make_unexpected("\"" + std::string(bad) + "\" is not a port (1\u201365535)."));

  RemoteOutput output;
  output.out = "one\r\n\n  two  \n";
  output.err = " \n\t\n";
  EXPECT_EQ(output_summary(output), "one / two");
  output.err = "bad\n";
  EXPECT_EQ(output_summary(output), "bad");
  output.err = std::string(399, 'x') + "\u00e9";
  EXPECT_EQ(output_summary(output), output.err);
  output.err += "y";
  EXPECT_EQ(output_summary(output), std::string(399, 'x') + "\u00e9\u2026");
  EXPECT_EQ(output_summary(RemoteOutput{}), "");
}

TEST(ClixmlTest, DecodesErrorStrings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string envelope_start = "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"x\">";
  const Case cases[] = {
      {"plain error\r\n", "plain error\r\n"},
      {"oops\r\n" + envelope_start + "<S S=\"Error\">a_x000D__x000A_</S><S S=\"progress\">p</S><S S=\"Error\">b</S></Objs>",
       "oops\r\na\nb"},
      {envelope_start + "<S S=\"Error\">&amp;quot; &lt;x&gt; &apos;</S>", "&quot; <x> '"},
      {envelope_start + "<S S=\"Error\">_x0041_ _xZZZZ_ _xD800_ _x+041_</S>", "A _xZZZZ_  A"},
      {envelope_start + "<S S=\"Error\">kept</S><S S=\"Error\">never closed", "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clixml_errors(c.in), c.out) << c.in;
  RemoteOutput output;
  output.out = "x\r\ny\r";
  output.err = "oops\r\n" + envelope_start + "<S S=\"Error\">a_x000D__x000A_</S>";
  clean_powershell_output(output);
  EXPECT_EQ(output.out, "x\ny\r");
  EXPECT_EQ(output.err, "oops\na\n");
}

TEST(PowerShellTest, FixedLaunchLineAndScriptLine) {
  EXPECT_EQ(powershell_bootstrap().size(), 311u);
  const std::string encoded = powershell_encoded_command(powershell_bootstrap());
  EXPECT_EQ(encoded.size(), 832u);
  EXPECT_EQ(encoded.substr(830), "==");
  EXPECT_EQ(powershell_launch_line().size(), 905u);
  EXPECT_EQ(powershell_encoded_command("A\u00e9"), "QQDpAA==");
  auto a = powershell_command_line("Write-Output 1");
  auto b = powershell_command_line("Write-Output 2");
  EXPECT_EQ(a.raw_command, b.raw_command);
  EXPECT_EQ(std::string(a.input->view()), "V3JpdGUtT3V0cHV0IDE=\n");
  PowerShellRequest request{"x", SecretBuffer(std::string_view("extra")), std::chrono::seconds(5)};
  EXPECT_EQ(std::string(powershell_stdin(request).view()), "eA==\nextra");
}

TEST(PlatformProbeTest, ClassifiesAnswersAndBanners) {
  struct Case {
    const char* output;
    bool windows_nt;
    ShellKind shell;
  };
  const Case cases[] = {
      {"Windows_NT $env:OS\r\n", true, ShellKind::cmd},
      {"%OS%\r\nWindows_NT\r\n", true, ShellKind::powershell},
      {"%OS% :OS\n", false, ShellKind::posix},
      {"\n  %OS% :OS  \r\n\n", false, ShellKind::posix},
      {"", false, ShellKind::unknown},
      {"something Windows_NT else", true, ShellKind::unknown},
      {"hello", false, ShellKind::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_shell_probe(c.output), (ShellProbeAnswer{c.windows_nt, c.shell})) << c.output;

  EXPECT_EQ(os_family_from_banner("Welcome to Ubuntu 22.04"), BannerVerdict::not_windows);
  EXPECT_EQ(os_family_from_banner("OpenSSH_for_Windows on Ubuntu"), BannerVerdict::windows);
  EXPECT_EQ(os_family_from_banner("authorised use only"), BannerVerdict::unknown);

  // The banner adds Windows only to an inconclusive probe.
  const ShellProbeAnswer posix{false, ShellKind::posix};
  const ShellProbeAnswer nothing{false, ShellKind::unknown};
  EXPECT_EQ(platform_from(posix, "Planned maintenance windows: Sundays"), (RemotePlatform{false, ShellKind::posix}));
  EXPECT_EQ(platform_from(nothing, "Microsoft Windows Server"), (RemotePlatform{true, ShellKind::unknown}));
  EXPECT_EQ(platform_from(nothing, std::nullopt), (RemotePlatform{false, ShellKind::unknown}));
  EXPECT_EQ(platform_from(ShellProbeAnswer{true, ShellKind::cmd}, "Debian"), (RemotePlatform{true, ShellKind::cmd}));
}

}  // namespace
}  // namespace qor
