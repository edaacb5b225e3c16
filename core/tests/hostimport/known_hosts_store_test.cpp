// The known_hosts import against a real store, compared with what the
// OpenSSH client trusts in the same file: ssh-keygen -F finds the lines
// of a host, a key that a "@revoked" line it finds names is refused, and a
// line whose key is not of the type it names is ignored by the client.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qor/base/base64.hpp"
#include "qor/base/files.hpp"
#include <algorithm>
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/store/store.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "hostimport/import_store_test.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

using Fingerprints = std::set<std::string>;

class KnownHostsStoreTest : public test::ImportStoreTest {
 protected:
  KnownHostsStoreTest() : ImportStoreTest("qor-knownhosts") {}

  // "type base64" of a fresh key.
  static std::string new_key(const std::string& type) {
    auto key = test::make_key({.type = type});
    EXPECT_TRUE(key) << key.error();
    return key ? test::key_type_and_blob(key->public_text) : std::string();
  }

  static std::string blob_of(const std::string& key) { return key.substr(key.find(' ') + 1); }

  static std::string ascii_lower_copy(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  }

  static std::string fingerprint_of(const std::string& type_and_blob) {
    std::istringstream words(type_and_blob);
    std::string type, blob;
    words >> type >> blob;
    auto bytes = base64_decode_bytes(blob);
    EXPECT_TRUE(bytes);
    auto key = parse_public_key_blob(*bytes);
    EXPECT_TRUE(key) << type_and_blob;
    return key ? fingerprint_text(*key) : std::string();
  }

  // The keys the OpenSSH client accepts for a host from the file: the
  // lines ssh-keygen -F finds, less the keys a revoked line it finds names
  // and the lines whose type word is not their key's type.
  Fingerprints openssh_trusts(const std::filesystem::path& file, const std::string& pattern) {
    const auto found = test::run_command({"ssh-keygen", "-F", pattern, "-f", file.string()});
    Fingerprints trusted;
    Fingerprints revoked;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      std::istringstream words(line);
      std::string first, type, blob;
      words >> first;
      if (first == "@revoked") {
        words >> first >> type >> blob;
        revoked.insert(fingerprint_of(type + " " + blob));
        continue;
      }
      words >> type >> blob;
      auto bytes = base64_decode_bytes(blob);
      auto key = bytes ? parse_public_key_blob(*bytes) : tl::unexpected(std::string("no base64"));
      if (key && key->algorithm == type) trusted.insert(fingerprint_text(*key));
    }
    for (const std::string& fingerprint : revoked) trusted.erase(fingerprint);
    return trusted;
  }

  Fingerprints ours(const std::string& pattern) {
    auto keys = known_host_keys(*store_, pattern);
    EXPECT_TRUE(keys) << keys.error().debug();
    Fingerprints out;
    if (keys) {
      for (const KnownHostKey& key : *keys) out.insert(key.fingerprint);
    }
    return out;
  }

};

TEST_F(KnownHostsStoreTest, TrustsWhatTheOpenSshClientTrustsAndNeverARevokedKey) {
  if (test::run_command({"ssh-keygen", "-?"}).exit_code == -1) GTEST_SKIP() << "ssh-keygen is not installed";
  const std::string k1 = new_key("ed25519");
  const std::string k2 = new_key("ed25519");
  const std::string k3 = new_key("ecdsa");
  const std::string k4 = new_key("ed25519");
  const std::string k5 = new_key("ed25519");
  const std::string k6 = new_key("ed25519");

  // Hashed names as ssh-keygen -H writes them: one line stays a host the
  // import cannot name, the other becomes a revoking line.
  const std::filesystem::path hashed = temp_->path() / "hashed";
  ASSERT_TRUE(test::write_file(hashed, "zeta " + k5 + "\neta " + k6 + "\n"));
  ASSERT_TRUE(test::run_command({"ssh-keygen", "-H", "-f", hashed.string()}).ok());
  auto hashed_text = read_bounded_file(hashed, 1 << 16);
  ASSERT_TRUE(hashed_text);
  std::istringstream hashed_lines(*hashed_text);
  std::string hashed_zeta, hashed_eta;
  std::getline(hashed_lines, hashed_zeta);
  std::getline(hashed_lines, hashed_eta);
  ASSERT_TRUE(hashed_zeta.starts_with("|1|") && hashed_eta.starts_with("|1|")) << *hashed_text;

  const std::string text = "[127.0.0.1]:2222 " + k1 + "\n" +          // 1
                           "@revoked [127.0.0.1]:2222 " + k1 + "\n" +  // 2
                           "[127.0.0.1]:2200 " + k1 + "\n" +           // 3
                           "alpha " + k2 + "\n" +                      // 4
                           "@revoked * " + k2 + "\n" +                 // 5
                           "beta,gamma " + k3 + "\n" +                 // 6
                           "@revoked Beta " + k3 + "\n" +              // 7
                           "[LocalHost]:2201,Mixed.Example " + k4 + "\n" +
                           "delta ssh-rsa " + blob_of(k4) + "\n" +
                           "epsilon,!epsilon " + k4 + "\n" +
                           "*.wild " + k4 + "\n" +
                           "zeta " + k5 + "\n" +
                           "@revoked " + hashed_zeta + "\n" +
                           hashed_eta + "\n";
  const std::filesystem::path file = temp_->path() / "known_hosts";
  ASSERT_TRUE(test::write_file(file, text));
  auto report = import_known_hosts_into(*store_, text);
  ASSERT_TRUE(report) << report.error().debug();

  struct Lookup {
    std::string host;
    std::uint16_t port;
    bool left_out;  // the client trusts a key the import leaves out on purpose (wildcards, hashed names)
  };
  const Lookup lookups[] = {
      {"127.0.0.1", 2222, false}, {"127.0.0.1", 2200, false}, {"alpha", 22, false},   {"beta", 22, false},
      {"gamma", 22, false},       {"localhost", 2201, false}, {"LOCALHOST", 2201, false}, {"mixed.example", 22, false},
      {"delta", 22, false},       {"epsilon", 22, false},     {"host.wild", 22, true}, {"zeta", 22, false},
      {"eta", 22, true},          {"nowhere", 22, false},
  };
  for (const Lookup& lookup : lookups) {
    const std::string pattern = known_host_pattern(lookup.host, lookup.port);
    const Fingerprints openssh = openssh_trusts(file, pattern);
    if (lookup.left_out) {
      EXPECT_FALSE(openssh.empty()) << pattern;
      EXPECT_TRUE(ours(pattern).empty()) << pattern;
    } else {
      EXPECT_EQ(ours(pattern), openssh) << pattern;
    }
  }
  // The lookups that matter most, spelled out.
  EXPECT_TRUE(ours("[127.0.0.1]:2222").empty());
  EXPECT_EQ(ours("[127.0.0.1]:2200"), Fingerprints{fingerprint_of(k1)});
  EXPECT_EQ(ours("gamma"), Fingerprints{fingerprint_of(k3)});
  EXPECT_EQ(ours("[localhost]:2201"), Fingerprints{fingerprint_of(k4)});

  EXPECT_EQ(report->known_hosts_added, 4u);  // [127.0.0.1]:2200, gamma, [localhost]:2201, mixed.example
  const auto says = [&](const std::string& sentence) {
    return std::find(report->skipped.begin(), report->skipped.end(), sentence) != report->skipped.end();
  };
  EXPECT_TRUE(says("[127.0.0.1]:2222: the ssh-ed25519 key " + fingerprint_of(k1) + " is revoked by line 2; not trusted"));
  EXPECT_TRUE(says("alpha: the ssh-ed25519 key " + fingerprint_of(k2) + " is revoked by line 5; not trusted"));
  EXPECT_TRUE(says("beta: the ecdsa-sha2-nistp256 key " + fingerprint_of(k3) + " is revoked by line 7; not trusted"));
  EXPECT_TRUE(says("zeta: the ssh-ed25519 key " + fingerprint_of(k5) + " is revoked by line 13; not trusted"));
  EXPECT_TRUE(says("delta: the line names the key type ssh-rsa but holds a ssh-ed25519 key; left out, as the SSH "
                   "client ignores it"));
}

// A file whose names are all hashed, as Debian's client writes it
// (HashKnownHosts yes), hashed here by ssh-keygen -H: each line that names a
// saved host, by its address or its name, with the port as the client
// writes a non-standard one, gives that host's connections the key the
// client finds for the same name; the other lines are left out and counted.
TEST_F(KnownHostsStoreTest, HashedLinesGiveTheKeysOfTheSavedHostsTheyName) {
  if (test::run_command({"ssh-keygen", "-?"}).exit_code == -1) GTEST_SKIP() << "ssh-keygen is not installed";
  struct Case {
    std::string name;     // the saved host, or empty when none is saved
    std::string address;
    std::uint16_t port;
    std::string written;  // the name the client hashed, as it looks it up
    bool taken;
  };
  const Case cases[] = {
      {"web", "10.0.0.5", 22, "10.0.0.5", true},                    // by address
      {"db.example", "db.example", 2222, "[db.example]:2222", true},  // another port
      {"Gateway", "gw.example", 22, "gateway", true},               // by name, not address
      {"Mixed", "Mixed.Example.COM", 22, "mixed.example.com", true},  // the client hashes lower case
      {"other", "10.0.0.9", 2200, "10.0.0.9", false},              // the name without the host's port
      {"", "", 22, "nobody.example", false},                        // no saved host
  };
  std::vector<std::string> keys;
  std::string plain;
  for (const Case& c : cases) {
    keys.push_back(new_key("ed25519"));
    plain += c.written + " " + keys.back() + "\n";
    if (c.name.empty()) continue;
    HostInput input;
    input.name = c.name;
    input.address = c.address;
    input.port = c.port;
    ASSERT_TRUE(create_host(*store_, input)) << c.name;
  }
  // A second host behind web's address shares its key, stored once.
  HostInput again_web;
  again_web.name = "web-again";
  again_web.address = "10.0.0.5";
  again_web.port = 22;
  ASSERT_TRUE(create_host(*store_, again_web));
  const std::filesystem::path file = temp_->path() / "known_hosts";
  ASSERT_TRUE(test::write_file(file, plain));
  ASSERT_TRUE(test::run_command({"ssh-keygen", "-H", "-f", file.string()}).ok());
  auto text = read_bounded_file(file, 1 << 16);
  ASSERT_TRUE(text);
  ASSERT_EQ(std::count(text->begin(), text->end(), '|'), 3 * static_cast<std::ptrdiff_t>(std::size(cases))) << *text;

  auto report = import_known_hosts_into(*store_, *text);
  ASSERT_TRUE(report) << report.error().debug();
  std::vector<std::string> notes;
  std::uint32_t taken = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.written);
    const Fingerprints openssh = openssh_trusts(file, c.written);
    ASSERT_EQ(openssh, Fingerprints{fingerprint_of(keys[i])});
    if (c.name.empty()) continue;
    const std::string pattern = known_host_pattern(c.address, c.port);
    EXPECT_EQ(ours(pattern), c.taken ? openssh : Fingerprints{});
    if (!c.taken) continue;
    ++taken;
    notes.push_back("line " + std::to_string(i + 1) + ": hashed name of the saved host " + c.name + "; taken as " +
                    known_host_pattern(ascii_lower_copy(c.address), c.port));
  }
  notes.push_back("2 hashed entries (host names are not recoverable)");
  EXPECT_EQ(report->known_hosts_added, taken);
  EXPECT_EQ(report->skipped, notes);

  // A second import of the same file finds every key already there.
  auto again = import_known_hosts_into(*store_, *text);
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->known_hosts_added, 0u);
}

// Keys trusted before the import, by a login or an earlier file, that the
// file revokes are taken out wherever the revoking line covers the pattern
// they are trusted for, and named in the report; keys the lines do not
// cover stay.
TEST_F(KnownHostsStoreTest, AKeyAlreadyTrustedThatTheFileRevokesIsTakenOut) {
  if (test::run_command({"ssh-keygen", "-?"}).exit_code == -1) GTEST_SKIP() << "ssh-keygen is not installed";
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(new_key(i == 2 ? "ecdsa" : "ed25519"));
  const std::filesystem::path hashed = temp_->path() / "hashed";
  ASSERT_TRUE(test::write_file(hashed, "zeta " + keys[4] + "\n"));
  ASSERT_TRUE(test::run_command({"ssh-keygen", "-H", "-f", hashed.string()}).ok());
  auto hashed_text = read_bounded_file(hashed, 1 << 16);
  ASSERT_TRUE(hashed_text && hashed_text->starts_with("|1|")) << (hashed_text ? *hashed_text : "");
  const std::string hashed_zeta = hashed_text->substr(0, hashed_text->find('\n'));

  struct Trusted {
    std::string pattern;
    int key;
    bool revoked;
  };
  const std::vector<Trusted> trusted = {
      {"[127.0.0.1]:2222", 0, true},  // revoked for its own pattern (line 1)
      {"[127.0.0.1]:2200", 0, false},  // the same key on another port
      {"alpha", 1, true},              // a wildcard revocation (line 2) ...
      {"beta", 1, true},               // ... covers every name
      {"gamma", 2, true},              // a name in other letter case (line 3)
      {"keep", 3, false},              // excluded by the line's negation (line 4)
      {"other", 3, true},
      {"zeta", 4, true},               // a hashed name (line 5)
      {"delta", 5, false},             // a key no line revokes
  };
  for (const Trusted& t : trusted) {
    ASSERT_TRUE(save_known_host(*store_, t.pattern, t.key == 2 ? "ecdsa-sha2-nistp256" : "ssh-ed25519",
                                fingerprint_of(keys[t.key]), keys[t.key], t.pattern == "alpha" ? "imported" : "approved"));
  }
  const std::string text = "@revoked [127.0.0.1]:2222 " + keys[0] + "\n" +  // 1
                           "@revoked * " + keys[1] + "\n" +                  // 2
                           "@revoked GAMMA " + keys[2] + "\n" +              // 3
                           "@revoked *,!keep " + keys[3] + "\n" +            // 4
                           "@revoked " + hashed_zeta + "\n" +                // 5
                           "@revoked delta " + keys[0] + "\n";               // 6: not delta's key
  auto report = import_known_hosts_into(*store_, text);
  ASSERT_TRUE(report) << report.error().debug();
  EXPECT_EQ(report->known_hosts_added, 0u);
  const auto says = [&](const std::string& sentence) {
    return std::find(report->skipped.begin(), report->skipped.end(), sentence) != report->skipped.end();
  };
  const std::map<int, int> line_of_key = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};
  std::size_t taken_out = 0;
  for (const Trusted& t : trusted) {
    SCOPED_TRACE(t.pattern);
    const Fingerprints left = ours(t.pattern);
    EXPECT_EQ(left.empty(), t.revoked);
    if (!t.revoked) continue;
    ++taken_out;
    const std::string type = t.key == 2 ? "ecdsa-sha2-nistp256" : "ssh-ed25519";
    EXPECT_TRUE(says(t.pattern + ": the " + type + " key " + fingerprint_of(keys[t.key]) +
                     " was trusted and is revoked by line " + std::to_string(line_of_key.at(t.key)) +
                     "; it is no longer trusted"))
        << ::testing::PrintToString(report->skipped);
  }
  EXPECT_EQ(report->skipped.size(), 6u + taken_out) << ::testing::PrintToString(report->skipped);
  // The OpenSSH client agrees on the hashed line: it revokes zeta's key.
  const std::filesystem::path file = temp_->path() / "known_hosts";
  ASSERT_TRUE(test::write_file(file, text + "zeta " + keys[4] + "\n"));
  EXPECT_TRUE(openssh_trusts(file, "zeta").empty());
}

// Lines of a great many names or patterns cost their length, and a
// revoking line too long to check name by name still revokes its key.
TEST_F(KnownHostsStoreTest, LongLinesAreReadInTheirLengthAndHugeRevocationsStillRevoke) {
  const std::string key = new_key("ed25519");
  const std::string other = new_key("ed25519");
  std::string names;
  for (int i = 0; i < 20000; ++i) names += (i ? ",h" : "h") + std::to_string(i);
  std::string globs;
  for (int i = 0; i < 65; ++i) globs += (i ? ",x" : "x") + std::to_string(i) + "*";
  const std::string text = names + ",!h7 " + key + "\n" +  // 1
                           "@revoked " + globs + " " + key + "\n" +  // 2: revokes the key everywhere
                           "web," + globs + " " + other + "\n";       // 3: left out whole
  auto report = import_known_hosts_into(*store_, text);
  ASSERT_TRUE(report) << report.error().debug();
  EXPECT_EQ(report->known_hosts_added, 0u);
  ASSERT_GE(report->skipped.size(), 3u);
  EXPECT_EQ(report->skipped[0], "line 1: h7 is excluded by a negated pattern of the line");
  EXPECT_EQ(report->skipped[1], "line 1: wildcard !h7");
  EXPECT_EQ(report->skipped[3],
            "line 3: more than 64 wildcard patterns, or one longer than 1024 bytes; the line is left out");
  EXPECT_EQ(report->skipped.size(), 4u + 19999u) << "every other name's key is revoked";
  EXPECT_TRUE(ours("h0").empty());
  EXPECT_TRUE(ours("web").empty());
}

}  // namespace
}  // namespace qor
