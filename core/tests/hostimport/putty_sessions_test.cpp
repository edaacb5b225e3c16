// PuTTY's saved sessions: the registry export reader, the session names,
// the rows the sessions become, and the Linux session files that stand in
// for the registry.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hostimport/platform/putty_saved_sessions.hpp"
#include "qor/hostimport/host_import.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

using Values = std::map<std::string, SessionValue>;

struct RegCase {
  std::string name;
  std::string text;
  std::vector<PuttySession> sessions;
};

class RegText : public ::testing::TestWithParam<RegCase> {};

TEST_P(RegText, ReadsTheSessions) { EXPECT_EQ(parse_putty_reg_text(GetParam().text), GetParam().sessions); }

const std::string kKey = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegText,
    ::testing::Values(
        RegCase{"EditorExport",
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions]\r\n\r\n" +
                    kKey + "web%20one]\r\n\"HostName\"=\"10.0.0.5\"\r\n\"PortNumber\"=dword:00000016\r\n"
                           "\"TerminalType\"=\"xterm\"\r\n@=\"default value\"\r\n",
                {PuttySession{"web%20one", Values{{"hostname", "10.0.0.5"}, {"portnumber", 22u}}}}},
        RegCase{"ValueNamesInAnyCaseAndTheLaterWins",
                kKey + "a]\n\"HOSTNAME\"=\"one\"\n\"hostname\"=\"two\"\n",
                {PuttySession{"a", Values{{"hostname", "two"}}}}},
        RegCase{"UpperCaseDwordPrefixIsIgnored", kKey + "a]\n\"PortNumber\"=DWORD:00000016\n",
                {PuttySession{"a", Values{}}}},
        RegCase{"DwordForms",
                kKey + "a]\n\"PortNumber\"=dword: +0000000008AE \n\"ProxyPort\"=dword:1ffffffff\n"
                       "\"ProxyMethod\"=dword:\n\"Protocol\"=hex:01,02\n",
                {PuttySession{"a", Values{{"portnumber", 0x8AEu}}}}},
        RegCase{"TwoSectionsMerge", kKey + "a]\n\"HostName\"=\"h\"\n" + kKey + "b]\n" + kKey + "a]\n\"UserName\"=\"u\"\n",
                {PuttySession{"a", Values{{"hostname", "h"}, {"username", "u"}}}, PuttySession{"b", Values{}}}},
        RegCase{"DeletionSectionClearsTheCurrentSession",
                kKey + "a]\n\"HostName\"=\"h\"\n[-HKEY_CURRENT_USER\\Software\\Other]\n\"UserName\"=\"u\"\n",
                {PuttySession{"a", Values{{"hostname", "h"}}}}},
        RegCase{"OtherKeysAreNoSessions",
                "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\SshHostKeys]\n\"HostName\"=\"x\"\n"
                "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\]\n\"HostName\"=\"y\"\n",
                {}},
        RegCase{"QuotedStrings",
                kKey + "a]\n\"HostName\"=\"say \\\"hi\\\" \\\\ \\n\" trailing\n\"UserName\"=\"open\n",
                {PuttySession{"a", Values{{"hostname", "say \"hi\" \\ n"}}}}},
        RegCase{"ContinuationLinesAreJoined",
                kKey + "a]\n  \"HostName\"=\\\n     \"joined\"\n\"UserName\"=\\\n",
                {PuttySession{"a", Values{{"hostname", "joined"}}}}}),
    [](const auto& info) { return info.param.name; });

TEST(PuttySessionNames, DecodePercentEscapes) {
  EXPECT_EQ(decode_putty_session_name("caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_EQ(decode_putty_session_name("50%25"), "50%");
  EXPECT_EQ(decode_putty_session_name("end%"), "end%");
  EXPECT_EQ(decode_putty_session_name("%4"), "%4");
  // Not UTF-8 once decoded: read as windows-1252.
  EXPECT_EQ(decode_putty_session_name("%E9t%E9"), "\xC3\xA9t\xC3\xA9");
  // An undefined byte of the code page stays a C1 control.
  EXPECT_EQ(decode_putty_session_name("%81%80"), "\xC2\x81\xE2\x82\xAC");
}

struct RowCase {
  std::string name;
  PuttySession session;
  std::string row_name;
  std::string address;
  std::uint16_t port;
  std::optional<std::string> username;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

class SessionRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(SessionRows, BecomeRows) {
  const RowCase& c = GetParam();
  const ImportSourceRows out = putty_sessions_to_rows({c.session});
  ASSERT_EQ(out.rows.size(), 1u);
  const HostImportRow& row = out.rows[0];
  EXPECT_EQ(row.name, c.row_name);
  EXPECT_EQ(row.address, c.address);
  EXPECT_EQ(row.port, c.port);
  EXPECT_EQ(row.username, c.username);
  EXPECT_EQ(row.errors, c.errors);
  EXPECT_EQ(row.warnings, c.warnings);
  EXPECT_EQ(row.group_path, std::vector<std::string>{"Imported from PuTTY"});
  EXPECT_EQ(row.tags, std::vector<std::string>{"imported"});
  EXPECT_EQ(row.line, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRows,
    ::testing::Values(
        RowCase{"UserInHostName",
                {"s", Values{{"hostname", " admin@[fe80::1] "}, {"username", "root"}}},
                "s", "fe80::1", 22, "admin", {}, {}},
        RowCase{"EmptyUserPartTakesUserName",
                {"s", Values{{"hostname", "@db"}, {"username", " root "}}}, "s", "db", 22, "root", {}, {}},
        RowCase{"LoneBracket", {"s", Values{{"hostname", "["}}}, "s", "[", 22, std::nullopt, {}, {}},
        RowCase{"EmptyBrackets", {"s", Values{{"hostname", "[]"}}}, "s", "", 22, std::nullopt, {"No address"}, {}},
        RowCase{"BlankNameTakesHost", {"%20%20", Values{{"hostname", "h1"}}}, "h1", "h1", 22, std::nullopt, {}, {}},
        RowCase{"DwordPortZero",
                {"s", Values{{"hostname", "h"}, {"portnumber", 0u}}}, "s", "h", 22, std::nullopt,
                {"Port 0 is not between 1 and 65535"}, {}},
        RowCase{"TextPorts", {"s", Values{{"hostname", "h"}, {"portnumber", "+2222"}}}, "s", "h", 2222, std::nullopt,
                {}, {}},
        RowCase{"TextPortNotANumber", {"s", Values{{"hostname", "h"}, {"portnumber", "ssh"}}}, "s", "h", 22,
                std::nullopt, {}, {}},
        RowCase{"Telnet",
                {"s", Values{{"hostname", "me@h"}, {"protocol", " TELNET "}, {"portnumber", 0u}}}, "s", "me@h", 22,
                std::nullopt, {"Telnet session; only SSH sessions are imported"}, {}},
        RowCase{"OtherProtocol", {"s", Values{{"hostname", "h"}, {"protocol", "Gopher"}}}, "s", "h", 22, std::nullopt,
                {"gopher session; only SSH sessions are imported"}, {}},
        RowCase{"SshProxy",
                {"s", Values{{"hostname", "h"}, {"proxymethod", 6u}, {"proxyhost", " jump "}, {"proxyport", 22u}}},
                "s", "h", 22, std::nullopt, {}, {"Proxy (SSH via jump:22) left out; Qorvane has no proxy support"}},
        RowCase{"SocksProxyWithoutHost", {"s", Values{{"hostname", "h"}, {"proxymethod", "2"}}}, "s", "h", 22,
                std::nullopt, {}, {"Proxy (SOCKS 5) left out; Qorvane has no proxy support"}},
        RowCase{"BadAddressAndPort",
                {"s", Values{{"hostname", "web 01"}, {"portnumber", 70000u}}}, "s", "web 01", 22, std::nullopt,
                {"Address web 01 is not a host name or IP address", "Port 70000 is not between 1 and 65535"}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(SessionRowsDefaults, DefaultSettingsWithoutHostIsANote) {
  const ImportSourceRows out = putty_sessions_to_rows(
      {PuttySession{"Default%20Settings", {}}, PuttySession{"Default%20Settings", Values{{"hostname", "h"}}}});
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].name, "Default Settings");
  EXPECT_EQ(out.notes, std::vector<std::string>{"Default Settings has no host name, so it was left out"});
  EXPECT_TRUE(out.unknown_columns.empty());
}

TEST(ImportAddress, Check) {
  EXPECT_EQ(check_import_address("  db.example  "), std::nullopt);
  EXPECT_EQ(check_import_address(" \t"), "No address");
  EXPECT_EQ(check_import_address(" a b "), "Address a b is not a host name or IP address");
  EXPECT_EQ(check_import_address("a/b"), "Address a/b is not a host name or IP address");
  EXPECT_EQ(check_import_address("u@h"), "Address u@h is not a host name or IP address");
  EXPECT_EQ(check_import_address("a\xC2\xA0" "b"), "Address a\xC2\xA0" "b is not a host name or IP address");
}

// The files PuTTY writes on Linux: one per session, "Key=value" lines,
// numbers as decimal text, the file named as the registry names the key.
TEST(PuttySessionFiles, ReadLikeTheRegistry) {
  auto temp = test::TempDir::create("qor-putty");
  ASSERT_TRUE(temp) << temp.error();
  const auto folder = temp->path() / "sessions";
  EXPECT_EQ(hostimport_detail::read_putty_session_folder(folder), std::vector<PuttySession>{});

  std::filesystem::create_directories(folder / "not-a-session");
  std::ofstream(folder / "web%20one") << "Present=1\nHostName=10.0.0.5\nPortNumber=2222\nProtocol=ssh\n"
                                         "UserName=deploy\nPublicKeyFile=/home/me/.ssh/web.ppk\nProxyMethod=0\n"
                                         "LineCodePage=UTF-8\nNoEquals\n";
  std::ofstream(folder / "Default%20Settings") << "Protocol=ssh\n";
  auto sessions = hostimport_detail::read_putty_session_folder(folder);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(*sessions, (std::vector<PuttySession>{
                           PuttySession{"Default%20Settings", Values{{"protocol", "ssh"}}},
                           PuttySession{"web%20one", Values{{"hostname", "10.0.0.5"},
                                                            {"portnumber", "2222"},
                                                            {"protocol", "ssh"},
                                                            {"proxymethod", "0"},
                                                            {"publickeyfile", "/home/me/.ssh/web.ppk"},
                                                            {"username", "deploy"}}}}));
  const ImportSourceRows rows = putty_sessions_to_rows(*sessions);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0].name, "web one");
  EXPECT_EQ(rows.rows[0].port, 2222);
  EXPECT_EQ(rows.rows[0].key_file, "/home/me/.ssh/web.ppk");
  EXPECT_TRUE(rows.rows[0].warnings.empty());

  // A folder that exists but cannot be listed is an error, not "no sessions".
  std::filesystem::permissions(folder, std::filesystem::perms::none);
  if (::geteuid() != 0) {
    auto refused = hostimport_detail::read_putty_session_folder(folder);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace qor
