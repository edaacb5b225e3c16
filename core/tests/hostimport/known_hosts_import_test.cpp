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
  };
  for (const KnownHostsCase& c : cases) {
    const KnownHostsParse got = import_known_hosts(c.text);
    EXPECT_EQ(got.entries, c.entries) << c.name;
    EXPECT_EQ(got.skipped, c.skipped) << c.name;
  }
}

}  // namespace
}  // namespace qor
