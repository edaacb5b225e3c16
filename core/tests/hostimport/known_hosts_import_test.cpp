// Reading known_hosts files into single host patterns and the sentences for
// what cannot be taken over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/hostimport/openssh_import.hpp"

namespace qor {
namespace {

using KnownHostsEntries = std::vector<KnownHostsEntry>;
using Notes = std::vector<std::string>;

struct KnownHostsCase {
  std::string name;
  std::string text;
  KnownHostsEntries entries;
  Notes skipped;
};

TEST(KnownHostsImport, ReadsLinesIntoEntriesAndNotes) {
  const KnownHostsCase cases[] = {
      {"comments, blank lines and white space give nothing", "# a comment\n\n   \n\t# indented comment\n", {}, {}},
      {"one host",
       "web ssh-ed25519 AAAAKEY\n",
       {{"web", "ssh-ed25519", "AAAAKEY"}},
       {}},
      {"comma-separated hosts share the key; the comment is ignored",
       "web,10.0.0.5,[10.0.0.5]:2222 ssh-rsa AAAARSA root@web extra words\n",
       {{"web", "ssh-rsa", "AAAARSA"}, {"10.0.0.5", "ssh-rsa", "AAAARSA"}, {"[10.0.0.5]:2222", "ssh-rsa", "AAAARSA"}},
       {}},
      {"wildcards are noted and the other names of the line kept",
       "web,*.example.com,db? ssh-ed25519 K1\n!bad ssh-ed25519 K2\n",
       {{"web", "ssh-ed25519", "K1"}},
       {"line 1: wildcard *.example.com", "line 1: wildcard db?", "line 2: wildcard !bad"}},
      {"markers and malformed lines, numbered with the blank and comment lines",
       "# header\n\n@cert-authority *.example.com ssh-ed25519 CA\n@revoked web ssh-rsa R\nweb ssh-ed25519\nalone\n",
       {},
       {"line 3: @cert-authority marker", "line 4: @revoked marker", "line 5: malformed", "line 6: malformed"}},
      {"one hashed line", "|1|c2FsdA==|aGFzaA== ssh-ed25519 K\n", {}, {"1 hashed entry (host names are not recoverable)"}},
      {"hashed lines are counted into one note after the others",
       "|1|a|b ssh-ed25519 K\nbad\n|1|c|d ssh-rsa R\nweb ssh-rsa R\n",
       {{"web", "ssh-rsa", "R"}},
       {"line 2: malformed", "2 hashed entries (host names are not recoverable)"}},
      {"tabs, runs of blanks and CR LF line ends",
       "  web\t\tssh-ed25519   K1  \r\ndb ssh-rsa R\r\n",
       {{"web", "ssh-ed25519", "K1"}, {"db", "ssh-rsa", "R"}},
       {}},
      {"a last line without line end", "web ssh-ed25519 K", {{"web", "ssh-ed25519", "K"}}, {}},
      {"the key type and key are taken as written, not checked",
       "web ssh-rsa not-base64!\n",
       {{"web", "ssh-rsa", "not-base64!"}},
       {}},
      {"a no-break space separates fields like a blank",
       "web\u00A0ssh-ed25519\u00A0K\n",
       {{"web", "ssh-ed25519", "K"}},
       {}},
      {"names are taken in lower case, as the client compares them",
       "[Web.Example]:2222,LocalHost ssh-ed25519 K\n",
       {{"[web.example]:2222", "ssh-ed25519", "K"}, {"localhost", "ssh-ed25519", "K"}},
       {}},
      {"empty names between commas name no host",
       ",web,, ssh-ed25519 K\n",
       {{"web", "ssh-ed25519", "K"}},
       {"line 1: host \"\" is not a host name or address", "line 1: host \"\" is not a host name or address",
        "line 1: host \"\" is not a host name or address"}},
      {"a bracketed name needs a port from 1 to 65535",
       "[h]:99999,[h]:0,[h],[h]:22x,[]:22,[h]:65535 ssh-ed25519 K\n",
       {{"[h]:65535", "ssh-ed25519", "K"}},
       {"line 1: host \"[h]:99999\" names no port from 1 to 65535", "line 1: host \"[h]:0\" names no port from 1 to 65535",
        "line 1: host \"[h]\" is not a host name or address", "line 1: host \"[h]:22x\" names no port from 1 to 65535",
        "line 1: host \"[]:22\" is not a host name or address"}},
      {"a control character in a name is refused and not echoed",
       std::string("a\x01" "b,ok ssh-ed25519 K\n"),
       {{"ok", "ssh-ed25519", "K"}},
       {"line 1: host \"a?b\" is refused: the address must not contain control characters"}},
      {"a name longer than any host name is refused and shown cut short",
       std::string(100000, 'a') + " ssh-ed25519 K\n",
       {},
       {"line 1: host \"" + std::string(64, 'a') +
        "…\" (100000 bytes) is refused: the address is too long (253 characters max)"}},
      {"a name the line's own negation excludes gives no entry",
       "epsilon,!epsilon,eta ssh-ed25519 K\n",
       {{"eta", "ssh-ed25519", "K"}},
       {"line 1: epsilon is excluded by a negated pattern of the line", "line 1: wildcard !epsilon"}},
  };
  for (const KnownHostsCase& c : cases) {
    const KnownHostsParse got = import_known_hosts(c.text);
    EXPECT_EQ(got.entries, c.entries) << c.name;
    EXPECT_EQ(got.skipped, c.skipped) << c.name;
  }
}

TEST(KnownHostsImport, PatternListsCoverHostsAsTheClientMatchesThem) {
  struct Case {
    std::string patterns;
    std::string host;
    bool covered;
  };
  const Case cases[] = {
      {"web", "web", true},
      {"Web", "wEB", true},
      {"*", "[127.0.0.1]:2222", true},
      {"*.example.com", "db.example.com", true},
      {"*.example.com", "example.com", false},
      {"db?", "db1", true},
      {"db?", "db12", false},
      {"a,b,c", "b", true},
      {"*,!secret", "secret", false},
      {"!secret,*", "other", true},
      {"!secret", "other", false},
      {"", "web", false},
      {"[10.0.0.*]:22??", "[10.0.0.7]:2222", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_patterns_cover(c.patterns, c.host), c.covered) << c.patterns << " / " << c.host;
  }
}

}  // namespace
}  // namespace qor
