// Reading OpenSSH client configurations: Host blocks, the keywords that make
// a saved host, and the notes for what the reader does not follow.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qor/hostimport/openssh_import.hpp"
#include "support/scoped_env.hpp"

namespace qor {
namespace {

using HostEntries = std::vector<OpenSshHostEntry>;
using Notes = std::vector<std::string>;

struct ConfigCase {
  std::string name;
  std::string text;
  HostEntries entries;
  Notes notes;
};

OpenSshHostEntry host(std::string name) { return OpenSshHostEntry{.name = std::move(name)}; }

OpenSshHostEntry with(OpenSshHostEntry entry, std::optional<std::string> host_name, std::optional<std::string> user,
                      std::optional<std::uint16_t> port) {
  entry.host_name = std::move(host_name);
  entry.user = std::move(user);
  entry.port = port;
  return entry;
}

OpenSshHostEntry keys(OpenSshHostEntry entry, std::vector<std::string> files) {
  entry.identity_files = std::move(files);
  return entry;
}

OpenSshHostEntry jumps(OpenSshHostEntry entry, std::vector<std::string> hops) {
  entry.proxy_jump = std::move(hops);
  return entry;
}

TEST(OpenSshConfigParse, ReadsHostBlocks) {
  const ConfigCase cases[] = {
      {"only comments and blank lines", "# nothing\n\n   # here\n", {}, {}},
      {"several names on one Host line share the block's settings",
       "Host web1 web2\n  HostName 10.0.0.5\n  User admin\n",
       {with(host("web1"), "10.0.0.5", "admin", std::nullopt), with(host("web2"), "10.0.0.5", "admin", std::nullopt)},
       {}},
      {"keywords ignore ASCII case; values keep theirs; = and blanks both separate",
       "HOST Web\n\thostname=Web.Example.COM\n  USER = Admin\n  port  =  2222\n",
       {with(host("Web"), "Web.Example.COM", "Admin", 2222)},
       {}},
      {"the first HostName, User and valid Port win",
       "Host a\n HostName first\n HostName second\n User u1\n User u2\n Port 70000\n Port ssh\n Port +2200\n Port 22\n",
       {with(host("a"), "first", "u1", 2200)},
       {"line 6: Port 70000 is not a port from 1 to 65535; the line is left out",
        "line 7: Port ssh is not a port from 1 to 65535; the line is left out"}},
      {"an empty HostName counts as set", "Host a\n HostName\n HostName later\n", {with(host("a"), "", std::nullopt, std::nullopt)}, {}},
      {"a port out of range or a word leaves the default, each noted with its line",
       "Host a\n Port 70000\n Port -1\n",
       {host("a")},
       {"line 2: Port 70000 is not a port from 1 to 65535; the line is left out",
        "line 3: Port -1 is not a port from 1 to 65535; the line is left out"}},
      {"every IdentityFile is kept, quotes removed; an open quote is noted",
       "Host a\n IdentityFile \"~/.ssh/my key\"\n IdentityFile ~/.ssh/second\n IdentityFile \"\n",
       {keys(host("a"), {"~/.ssh/my key", "~/.ssh/second"})},
       {"line 4: IdentityFile: a quote is not closed; the line is left out"}},
      {"the first ProxyJump gives the hops, trimmed",
       "Host a\n ProxyJump  jump1 , admin@jump2:2222\n ProxyJump later\n",
       {jumps(host("a"), {"jump1", "admin@jump2:2222"})},
       {}},
      {"a first ProxyJump none wins over a later one, as the client reads it",
       "Host a\n ProxyJump NONE\n ProxyJump jump1\nHost b\n ProxyCommand nc %h %p\n ProxyJump jump1\n",
       {host("a"), host("b")},
       {}},
      {"wildcard patterns are noted and their settings apply to nothing",
       "Host *\n User everyone\nHost web !db?x *.corp\n User ops\n",
       {with(host("web"), std::nullopt, "ops", std::nullopt)},
       {"Host * (wildcard pattern)", "Host !db?x (wildcard pattern)", "Host *.corp (wildcard pattern)"}},
      {"settings before the first Host line apply to nothing",
       "User early\nPort 2022\nHost a\n",
       {host("a")},
       {}},
      {"a Match block is skipped up to the next Host line",
       "Host a\n User ua\nMatch host b\n User ignored\n HostName ignored\nHost b\n User ub\n",
       {with(host("a"), std::nullopt, "ua", std::nullopt), with(host("b"), std::nullopt, "ub", std::nullopt)},
       {"line 3: Match block"}},
      {"an Include line is noted and not followed; the block goes on",
       "Host a\n Include ~/.ssh/config.d/*\n User ua\n",
       {with(host("a"), std::nullopt, "ua", std::nullopt)},
       {"line 2: Include ~/.ssh/config.d/*"}},
      {"notes stand in file order",
       "Include first\nHost * a\nMatch all\nHost b\nInclude =  second  \n",
       {host("a"), host("b")},
       {"line 1: Include first", "Host * (wildcard pattern)", "line 3: Match block", "line 5: Include second"}},
      {"a repeated name gives two entries; the import reports the second",
       "Host a\n User one\nHost a\n User two\n",
       {with(host("a"), std::nullopt, "one", std::nullopt), with(host("a"), std::nullopt, "two", std::nullopt)},
       {}},
      {"unknown keywords are ignored without a note; CR LF line ends read alike",
       "Host a\r\n  ForwardAgent yes\r\n  User u\r\n",
       {with(host("a"), std::nullopt, "u", std::nullopt)},
       {}},
      {"a Host line without names ends the block and starts none",
       "Host a\nHost\n User lost\n",
       {host("a")},
       {}},
  };
  for (const ConfigCase& c : cases) {
    const OpenSshConfig got = parse_openssh_config(c.text);
    EXPECT_EQ(got.entries, c.entries) << c.name;
    EXPECT_EQ(got.notes, c.notes) << c.name;
  }
}

// Arguments as the OpenSSH client splits them, the tokens it expands and
// the values it refuses (each left out with its line).
TEST(OpenSshConfigParse, ReadsArgumentsAsTheClientDoes) {
  test::ScopedEnv env;
  env.set("HOME", "/home/tester");
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string local = me->pw_name;
  const passwd* root = ::getpwnam("root");
  ASSERT_NE(root, nullptr);
  const std::string root_home = root->pw_dir;
  const ConfigCase cases[] = {
      {"a comment after the names and values ends the line",
       "Host gw # office gateway\n HostName gw.example # the address\n User ops # the ops account\n Port 2222 # x\n",
       {with(host("gw"), "gw.example", "ops", 2222)},
       {}},
      {"a # inside a word is part of it",
       "Host a#b\n User u#1\n",
       {with(host("a#b"), std::nullopt, "u#1", std::nullopt)},
       {}},
      {"quoted words are one word without their quotes, single quotes too",
       "Host \"with space\" 'single' b\"c\"d\n HostName \"quoted.example\"\n User \"quser\"\n",
       {with(host("with space"), "quoted.example", "quser", std::nullopt),
        with(host("single"), "quoted.example", "quser", std::nullopt),
        with(host("bcd"), "quoted.example", "quser", std::nullopt)},
       {}},
      {"a backslash escapes a blank and a quote",
       "Host a\\ b\n IdentityFile ~/.ssh/my\\ key\\\"s\n",
       {keys(host("a b"), {"~/.ssh/my key\"s"})},
       {}},
      {"HostName expands %h to the alias and %% to a percent sign",
       "Host web db\n HostName %h.prod.example\nHost pct\n HostName a%%b\n",
       {with(host("web"), "web.prod.example", std::nullopt, std::nullopt),
        with(host("db"), "db.prod.example", std::nullopt, std::nullopt),
        with(host("pct"), "a%b", std::nullopt, std::nullopt)},
       {}},
      {"a HostName token the client does not know is refused",
       "Host a\n HostName %u.example\n HostName later.example\n",
       {with(host("a"), "later.example", std::nullopt, std::nullopt)},
       {"line 2: HostName %u.example: %u is not a token HostName knows; the line is left out"}},
      {"IdentityFile expands the local home, host, remote and local user, port and alias",
       "Host web\n HostName %h.example\n User deploy\n Port 2200\n"
       " IdentityFile %d/.ssh/%h_%r_%u\n IdentityFile ~/.ssh/%n-%p%%\n"
       "Host bare\n IdentityFile ~/.ssh/%r@%h\n",
       {keys(with(host("web"), "web.example", "deploy", 2200),
             {"/home/tester/.ssh/web.example_deploy_" + local, "~/.ssh/web-2200%"}),
        keys(host("bare"), {"~/.ssh/" + local + "@bare"})},
       {}},
      {"~user/ names that user's home; an unknown user or token is refused",
       "Host a\n IdentityFile ~root/.ssh/id\n IdentityFile ~no-such-user-here/.ssh/id\n IdentityFile ~/.ssh/%Q\n",
       {keys(host("a"), {root_home + "/.ssh/id"})},
       {"line 3: IdentityFile ~no-such-user-here/.ssh/id: there is no user no-such-user-here; the line is left out",
        "line 4: IdentityFile ~/.ssh/%Q: %Q is not a token IdentityFile knows; the line is left out"}},
      {"an empty User, extra arguments and a value without its argument are refused",
       "Host a\n User \"\"\n User\n User two words\n HostName x y\n IdentityFile\n User kept\n",
       {with(host("a"), std::nullopt, "kept", std::nullopt)},
       {"line 2: User needs a value; the line is left out", "line 3: User needs a value; the line is left out",
        "line 4: User takes one value; the line is left out", "line 5: HostName takes one value; the line is left out",
        "line 6: IdentityFile needs a value; the line is left out"}},
      {"a Host line with an open quote starts no block",
       "Host \"open\n User lost\nHost b\n",
       {host("b")},
       {"line 1: Host: a quote is not closed; the line is left out"}},
      {"a name with a control character is refused",
       std::string("Host ok bad\x01name\n"),
       {host("ok")},
       {"line 1: Host: a name with control characters is left out"}},
  };
  for (const ConfigCase& c : cases) {
    const OpenSshConfig got = parse_openssh_config(c.text);
    EXPECT_EQ(got.entries, c.entries) << c.name;
    EXPECT_EQ(got.notes, c.notes) << c.name;
  }
}

}  // namespace
}  // namespace qor
