// Reading OpenSSH client configurations: Host blocks, the keywords that make
// a saved host, and the notes for what the reader does not follow.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "qor/hostimport/openssh_import.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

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
      {"a UTF-8 byte-order mark before the first line is not part of it",
       "\xEF\xBB\xBFHost bom\n HostName bom.example\n",
       {with(host("bom"), "bom.example", std::nullopt, std::nullopt)},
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
  env.set("USER", "qor-tester");
  env.set("QOR_EMPTY_VAR", "");
  env.set("QOR_UNSET_VAR", std::nullopt);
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
      {"IdentityFile's %h is the host in lower case, as the client compares hosts; %n keeps the name",
       "Host MixedKey2\n IdentityFile ~/.ssh/%h.key\n IdentityFile ~/.ssh/%n.key\n"
       "Host up\n HostName Upper.Example.COM\n IdentityFile ~/%h\n",
       {keys(host("MixedKey2"), {"~/.ssh/mixedkey2.key", "~/.ssh/MixedKey2.key"}),
        keys(with(host("up"), "Upper.Example.COM", std::nullopt, std::nullopt), {"~/upper.example.com"})},
       {}},
      {"%k is the first HostKeyAlias in lower case, else the name as written",
       "Host Aliased\n HostKeyAlias Key.Alias\n HostKeyAlias later\n IdentityFile ~/%k\n"
       "Host Plain\n HostName plain.example\n IdentityFile ~/%k\n",
       {keys(host("Aliased"), {"~/key.alias"}),
        keys(with(host("Plain"), "plain.example", std::nullopt, std::nullopt), {"~/Plain"})},
       {}},
      {"IdentityFile expands ${NAME} from the environment; an unset or unclosed one is refused",
       "Host a\n IdentityFile ${HOME}/keys/${USER}%%\n IdentityFile ~/${QOR_EMPTY_VAR}k$x/$\n"
       " IdentityFile ~/${QOR_UNSET_VAR}/k\n IdentityFile ~/${HOME/k\n IdentityFile ~/${}/k\n",
       {keys(host("a"), {"/home/tester/keys/qor-tester%", "~/k$x/$"})},
       {"line 4: IdentityFile ~/${QOR_UNSET_VAR}/k: ${QOR_UNSET_VAR} has no value; the line is left out",
        "line 5: IdentityFile ~/${HOME/k: ${ is not closed; the line is left out",
        "line 6: IdentityFile ~/${}/k: ${} names no variable; the line is left out"}},
      {"HostName takes no variables; IdentityFile refuses %j",
       "Host a\n HostName ${HOME}\n ProxyJump gw\n IdentityFile ~/%j\n",
       {jumps(with(host("a"), "${HOME}", std::nullopt, std::nullopt), {"gw"})},
       {"line 4: IdentityFile ~/%j: %j is not a token IdentityFile knows; the line is left out"}},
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

// The key files the OpenSSH client itself loads for each alias of one
// file, against the import's reading of the same file. `ssh -G` prints
// IdentityFile as written, so the client is asked to log in instead, through
// a proxy command that ends at once: it expands and names each key file
// ("identity file <path> type <n>", each followed by its "-cert" companion)
// before it reads the server's first byte, and stops with an error at a
// value it refuses. Home is the account's own folder, where the client
// takes "~" and "%d" from; USER differs from the account, as "${USER}"
// reads the environment and "%u" the account.
TEST(OpenSshConfigParse, IdentityFilesExpandAsTheClientLoadsThem) {
  if (test::run_command({"ssh", "-V"}).exit_code != 0) GTEST_SKIP() << "ssh is not installed";
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string home = me->pw_dir;
  test::ScopedEnv env;
  env.set("HOME", home);
  env.set("USER", "qor-tester");
  env.set("QOR_UNSET_VAR", std::nullopt);
  auto temp = test::TempDir::create("qor-sshtokens");
  ASSERT_TRUE(temp) << temp.error();
  const std::string config =
      "Host MixedKey2\n"
      "  IdentityFile ~/.ssh/%h.key\n"
      "  IdentityFile ~/.ssh/%C\n"
      "  IdentityFile ~/.ssh/%n-%k-%r-%u-%i-%p-%l-%L%%\n"
      "Host aliased\n"
      "  HostName Upper.Example.COM\n"
      "  HostKeyAlias KeyAlias.Example\n"
      "  User Bob\n"
      "  Port 2201\n"
      "  IdentityFile %d/%h-%k-%C-%r\n"
      "Host named\n"
      "  HostName %h.Sub.Example\n"
      "  IdentityFile ~/%h/%k/%C\n"
      "Host vars\n"
      "  IdentityFile ${HOME}/x/${USER}/$y\n"
      "Host unset\n"
      "  IdentityFile ~/${QOR_UNSET_VAR}/k\n"
      "Host unknown\n"
      "  IdentityFile ~/%j\n"
      "Host open\n"
      "  IdentityFile ~/${HOME\n";
  const std::filesystem::path file = temp->path() / "config";
  ASSERT_TRUE(test::write_file(file, config));
  const OpenSshConfig ours = parse_openssh_config(config);

  const auto loaded = [&](const std::string& alias) {
    const auto run = test::run_command({"ssh", "-v", "-F", file.string(), "-o", "ProxyCommand=true", "-o",
                                        "BatchMode=yes", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                        "GlobalKnownHostsFile=/dev/null", alias});
    std::vector<std::string> files;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "debug1: identity file ";
      const std::size_t type = line.rfind(" type ");
      if (!line.starts_with(prefix) || type == std::string::npos) continue;
      std::string path = line.substr(prefix.size(), type - prefix.size());
      if (!files.empty() && path == files.back() + "-cert") continue;
      files.push_back(std::move(path));
    }
    return std::make_pair(files, run.err);
  };
  const auto our_files = [&](const std::string& alias) {
    std::vector<std::string> files;
    for (const OpenSshHostEntry& entry : ours.entries) {
      if (entry.name != alias) continue;
      for (const std::string& path : entry.identity_files) {
        files.push_back(path.starts_with("~/") ? home + path.substr(1) : path);
      }
    }
    return files;
  };

  struct Alias {
    std::string name;
    std::size_t refused_line;  // 0: the client loads the keys; else the line both refuse
  };
  const Alias aliases[] = {{"MixedKey2", 0}, {"aliased", 0}, {"named", 0}, {"vars", 0},
                           {"unset", 17},    {"unknown", 19}, {"open", 21}};
  for (const Alias& alias : aliases) {
    SCOPED_TRACE(alias.name);
    const auto [theirs, log] = loaded(alias.name);
    const std::vector<std::string> mine = our_files(alias.name);
    if (alias.refused_line == 0) {
      ASSERT_FALSE(theirs.empty()) << log;
      EXPECT_EQ(mine, theirs);
      continue;
    }
    EXPECT_TRUE(theirs.empty()) << log;
    EXPECT_NE(log.find("expand"), std::string::npos) << log;
    EXPECT_TRUE(mine.empty());
    const std::string prefix = "line " + std::to_string(alias.refused_line) + ": IdentityFile ";
    EXPECT_TRUE(std::any_of(ours.notes.begin(), ours.notes.end(),
                            [&](const std::string& note) { return note.starts_with(prefix); }))
        << ::testing::PrintToString(ours.notes);
  }
}

}  // namespace
}  // namespace qor
