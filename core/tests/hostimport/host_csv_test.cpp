// CSV host files: the delimiter guess, loose column names, each cell's
// rules, and the errors and warnings that a row carries instead of being
// refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/hostimport/host_import.hpp"

namespace qor {
namespace {

using Texts = std::vector<std::string>;

ImportSourceRows parsed(std::string_view text) {
  auto out = parse_host_csv(text);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? *out : ImportSourceRows{};
}

HostImportRow only_row(std::string_view text) {
  ImportSourceRows out = parsed(text);
  EXPECT_EQ(out.rows.size(), 1u) << text;
  return out.rows.empty() ? HostImportRow{} : out.rows[0];
}

TEST(HostCsv, DelimiterComesFromTheFirstLine) {
  // One comma inside quotes does not count against two semicolons.
  EXPECT_EQ(only_row("name;address;\"po,rt\"\nweb;10.0.0.1;x\n").address, "10.0.0.1");
  // Two tabs and two commas: comma wins the tie.
  EXPECT_EQ(only_row("name,address,x\ty\tz\nweb,10.0.0.2,a\tb\tc\n").address, "10.0.0.2");
  EXPECT_EQ(only_row("name\taddress\nweb\t10.0.0.3\n").address, "10.0.0.3");
  EXPECT_EQ(only_row("address\n10.0.0.4\n").address, "10.0.0.4");
}

TEST(HostCsv, ColumnsMatchLooselyAndUnknownOnesAreListed) {
  ImportSourceRows out =
      parsed("\xEF\xBB\xBFHost Name,User_Name,Tag,Comment,,JUMP-HOST,IP\r\ndb1,root,a; b,x,y,bastion,10.9.9.9\r\n");
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].address, "db1");
  EXPECT_EQ(out.rows[0].username, "root");
  EXPECT_EQ(out.rows[0].tags, (Texts{"a", "b"}));
  EXPECT_EQ(out.rows[0].jump_host, "bastion");
  EXPECT_EQ(out.rows[0].line, 2u);
  EXPECT_EQ(out.unknown_columns, Texts{"Comment"});
  EXPECT_EQ(out.notes, Texts{"Column IP appears twice; the first one is used"});
}

TEST(HostCsv, FilesThatCannotBeUsed) {
  const std::string needs =
      "the CSV needs an address column. The first row names the columns, for example: "
      "name,address,port,username,group,tags,notes,jump host,credential";
  for (std::string_view text : {std::string_view(""), std::string_view("\xEF\xBB\xBF"),
                                std::string_view("name,port,user\nweb,22,me\n")}) {
    auto out = parse_host_csv(text);
    ASSERT_FALSE(out) << text;
    EXPECT_EQ(out.error().message(), needs);
  }
  auto unreadable = parse_host_csv("\"address\n10.0.0.1\n");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "the CSV could not be read: a quoted field is not closed");
}

TEST(HostCsv, RecordsThatAreSkippedOrBroken) {
  ImportSourceRows out = parsed("name,address,port\n,,,\n\n,\"10.0.0.1\"\n,,22\n\"x\",\"unclosed\n");
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_EQ(out.rows[0].name, "10.0.0.1");
  EXPECT_EQ(out.rows[0].port, 22);
  EXPECT_EQ(out.rows[0].line, 4u);
  EXPECT_EQ(out.rows[1].name, "Line 5");
  EXPECT_EQ(out.rows[1].errors, Texts{"No address"});
  EXPECT_EQ(out.rows[2].line, 6u);
  EXPECT_EQ(out.rows[2].errors, Texts{"This row could not be read: a quoted field is not closed"});

  EXPECT_EQ(parsed("address\n").notes, Texts{"The CSV has a header row but no hosts"});
}

TEST(HostCsv, ExcelsSepLineSetsTheDelimiter) {
  struct Case {
    std::string text;
    std::string address;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"sep=;\r\nname;address;port\r\nweb;10.0.0.1;22\r\n", "10.0.0.1", 3},
      {"\xEF\xBB\xBFsep=;\nname;address\nweb;10.0.0.2\n", "10.0.0.2", 3},
      // Commas in the header would win the guess; the sep line decides.
      {"SEP=|\nname|address|notes\nweb|10.0.0.3|a,b,c\n", "10.0.0.3", 3},
      {"sep=\t\nname\taddress\nweb\t10.0.0.4\n", "10.0.0.4", 3},
  };
  for (const Case& c : cases) {
    const HostImportRow row = only_row(c.text);
    EXPECT_EQ(row.address, c.address) << c.text;
    EXPECT_EQ(row.line, c.line) << c.text;
  }
  // Without its own line "sep=" is only a header name.
  EXPECT_EQ(parsed("sep=,address\nx,10.0.0.5\n").unknown_columns, Texts{"sep="});
}

TEST(HostCsv, NotesShowAsTheyWillBeStored) {
  const HostImportRow row = only_row("address,notes\n10.0.0.1,\"line one\r\nline two\r\n  \"\n");
  EXPECT_EQ(row.notes, "line one\nline two");
  EXPECT_EQ(only_row("address,notes\n10.0.0.1,\" \r\n \"\n").notes, std::nullopt);
}

TEST(HostCsv, DeepGroupPathsAndTooManyRowsAreRefused) {
  std::string deep = "a";
  for (std::size_t i = 1; i < kMaxImportGroupDepth; ++i) deep += "/a";
  EXPECT_TRUE(only_row("address,group\n10.0.0.1," + deep + "\n").errors.empty());
  const HostImportRow too_deep = only_row("address,group\n10.0.0.1," + deep + "/b\n");
  EXPECT_EQ(too_deep.errors, Texts{"The group path has 33 levels; at most 32 can be imported"});

  std::string rows = "address\n";
  for (std::size_t i = 0; i < kMaxImportRows; ++i) rows += "h" + std::to_string(i) + "\n";
  EXPECT_EQ(parsed(rows).rows.size(), kMaxImportRows);
  auto refused = parse_host_csv(rows + "one-more\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The file lists more than 20000 hosts; one import takes at most 20000. Split it and import the parts one "
            "by one.");
}

TEST(HostCsv, QuotedFieldsSpanLinesAndKeepQuotes) {
  ImportSourceRows out = parsed("name,address,notes\r\nweb,h1,\"two\r\nlines, \"\"quoted\"\"\"\r\ndb,h2,\r\n");
  ASSERT_EQ(out.rows.size(), 2u);
  // The preview shows the note as it will be stored: CR LF as LF.
  EXPECT_EQ(out.rows[0].notes, "two\nlines, \"quoted\"");
  EXPECT_EQ(out.rows[1].line, 4u);
  EXPECT_EQ(out.rows[1].notes, std::nullopt);
}

struct CellCase {
  std::string name;
  std::string record;  // under the header below
  std::string address;
  std::uint16_t port;
  std::optional<std::string> username;
  Texts errors;
  Texts warnings;
};

class CsvCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(CsvCells, MakeTheRow) {
  const CellCase& c = GetParam();
  const HostImportRow row = only_row("name,address,port,username\n" + c.record + "\n");
  EXPECT_EQ(row.address, c.address);
  EXPECT_EQ(row.port, c.port);
  EXPECT_EQ(row.username, c.username);
  EXPECT_EQ(row.errors, c.errors);
  EXPECT_EQ(row.warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvCells,
    ::testing::Values(
        CellCase{"UserAndPortInAddress", "x,root@db1:2222,,", "db1", 2222, "root", {}, {}},
        CellCase{"UsernameColumnWins", "x,root@db1:2222,,admin", "db1", 2222, "admin", {},
                 {"The address names user root; the username column (admin) is used"}},
        CellCase{"PortColumnWins", "x,db1:2222,22,", "db1", 22, std::nullopt, {},
                 {"The address names another port; the port column (22) is used"}},
        CellCase{"BracketedIpv6", "x,[fe80::1]:2200,,", "fe80::1", 2200, std::nullopt, {}, {}},
        CellCase{"InnerSpaceKeepsTheCell", "x,web 01,,", "web 01", 22, std::nullopt,
                 {"Address web 01 is not a host name or IP address"}, {}},
        CellCase{"PlusPort", "x,h,+22,", "h", 22, std::nullopt, {}, {}},
        CellCase{"AddressPortZero", "x,h:0,,", "h", 22, std::nullopt, {"Port 0 is not a number from 1 to 65535"}, {}},
        CellCase{"PortZero", "x,h,0,", "h", 22, std::nullopt, {"Port 0 is not a number from 1 to 65535"}, {}},
        CellCase{"PortTooLarge", "x,h:80,70000,", "h", 22, std::nullopt, {"Port 70000 is not a number from 1 to 65535"},
                 {}},
        CellCase{"PortNegative", "x,h,-1,", "h", 22, std::nullopt, {"Port -1 is not a number from 1 to 65535"}, {}},
        CellCase{"PortWithLetters", "x,h,22a,", "h", 22, std::nullopt, {"Port 22a is not a number from 1 to 65535"}, {}},
        CellCase{"LonePlus", "x,h,+,", "h", 22, std::nullopt, {"Port + is not a number from 1 to 65535"}, {}},
        CellCase{"SpacedUsername", "x,h,,john doe", "h", 22, "john doe", {"Username john doe has a space in it"}, {}},
        CellCase{"ErrorsInOrder", "x,a b,0,j d", "a b", 22, "j d",
                 {"Address a b is not a host name or IP address", "Port 0 is not a number from 1 to 65535",
                  "Username j d has a space in it"},
                 {}}),
    [](const auto& info) { return info.param.name; });

TEST(HostCsv, GroupsTagsAndNameLength) {
  const HostImportRow row = only_row("address,group,tags,name\nh, /Prod//Web/ ,x; ;y," + std::string(200, 'n') + "\n");
  EXPECT_EQ(row.group_path, (Texts{"Prod", "Web"}));
  EXPECT_EQ(row.tags, (Texts{"x", "y"}));
  EXPECT_TRUE(row.errors.empty());
  EXPECT_EQ(only_row("address,group\nh,a\\b/c\n").group_path, (Texts{"a", "b", "c"}));
  // Characters, not bytes, are counted.
  std::string long_name;
  for (int i = 0; i < 201; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(only_row("address,name\nh," + long_name + "\n").errors, Texts{"The name is too long (200 characters max)"});
}

}  // namespace
}  // namespace qor
