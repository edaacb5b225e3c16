// What a locked program leaves in its memory. A secret is stored by one run
// of the qor-api tool; a second run unlocks, lists the credentials (which
// reads the pages that hold the secret) and locks again. Its whole writable
// memory is then read through /proc while it waits for its next request:
// the decrypted pages were freed with the store, and freed memory must not
// still hold the secret. The same holds for a private key's text, and for
// its raw key bytes, once the sessions that logged in with it are closed and
// the vault is locked.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qor/base/base64.hpp"
#include "tools/keyed_host_suite.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string name;
};

// The process's writable mappings, from /proc/<pid>/maps.
std::vector<Mapping> writable_mappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    Mapping m;
    m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    m.name = name;
    out.push_back(m);
  }
  return out;
}

// How many times `needle` occurs in the process's writable memory. Huge
// reservations (the sanitizer's shadow memory, which holds no program
// data, only bytes about it) and the kernel's vvar page are passed over.
std::size_t occurrences(pid_t pid, const std::string& needle, std::uint64_t* scanned = nullptr) {
  constexpr std::uint64_t kLargestScanned = std::uint64_t{16} << 30;
  constexpr std::size_t kChunk = 1 << 20;
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0) << "cannot open the process's memory";
  if (mem < 0) return 0;
  std::size_t found = 0;
  std::string buffer(kChunk + needle.size(), '\0');
  for (const Mapping& m : writable_mappings(pid)) {
    if (m.end - m.start > kLargestScanned || m.name == "[vvar]" || m.name == "[vsyscall]") continue;
    std::size_t carried = 0;  // the tail of the last chunk, so a match across chunks counts
    for (std::uintptr_t at = m.start; at < m.end; at += kChunk) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uintptr_t>(kChunk, m.end - at));
      const ssize_t got = ::pread(mem, buffer.data() + carried, want, static_cast<off_t>(at));
      if (got <= 0) {
        carried = 0;
        continue;
      }
      if (scanned != nullptr) *scanned += static_cast<std::uint64_t>(got);
      const std::string_view view(buffer.data(), carried + static_cast<std::size_t>(got));
      for (std::size_t pos = view.find(needle); pos != std::string_view::npos; pos = view.find(needle, pos + 1)) {
        ++found;
      }
      carried = std::min(needle.size() - 1, view.size());
      std::copy(view.end() - static_cast<std::ptrdiff_t>(carried), view.end(), buffer.begin());
    }
  }
  ::close(mem);
  return found;
}

std::string random_marker() {
  std::random_device random;
  std::ostringstream text;
  text << "planted-secret-";
  for (int i = 0; i < 4; ++i) text << std::hex << random();
  return text.str();
}

class MemoryE2e : public ToolTest {};

TEST_F(MemoryE2e, NoStoredSecretIsLeftInMemoryAfterTheLock) {
  const std::string secret = random_marker();
  {
    auto planting = start("plant");
    ASSERT_TRUE(planting);
    Names names;
    const std::vector<Step> steps = {
        {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
        {R"({"cmd":"createCredential","input":{"label":"db","secret":{"kind":"password","password":")" + secret +
             R"("}}})",
         reply("credential"), {"credentialsChanged"}},
    };
    run_steps(*planting, steps, names);
    planting->finish();
  }

  auto api = start("scan");
  ASSERT_TRUE(api);
  const pid_t pid = api->process().pid();
  Names names;
  const std::vector<Step> unlock = {
      {R"({"cmd":"vaultUnlock","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"listCredentials"})", reply("credentials"), {},
       [](const json& value, Names&) { ASSERT_EQ(value.size(), 1u) << value.dump(); }},
  };
  run_steps(*api, unlock, names);
  // While unlocked the page that holds the secret is in the store's page
  // cache: the scan must see it, or it could not see anything after the lock.
  std::uint64_t scanned = 0;
  EXPECT_GE(occurrences(pid, secret, &scanned), 1u) << "the scan cannot find the secret even while unlocked";
  EXPECT_GT(scanned, 0u);

  const std::vector<Step> lock = {
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"listCredentials"})", locked()},
  };
  run_steps(*api, lock, names);
  EXPECT_EQ(occurrences(pid, secret), 0u) << "the secret is still in the process's memory after the lock";
  api->finish();
}

// The lines of a PEM-style text between its armour lines: each is unique to
// the key (the first is not, it opens every key of a type the same way).
std::vector<std::string> key_body_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with("-----")) continue;
    lines.push_back(line);
  }
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// The 32-byte seed of a plain OpenSSH ed25519 key text: its private part
// holds the 64-byte private key, the seed followed by the public key. Empty
// when the text is not such a key.
std::string ed25519_seed(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string body;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && !line.starts_with("-----")) body += line;
  }
  auto decoded = base64_decode(body);
  if (!decoded) return {};
  const std::string bytes(decoded->view());
  // The clear part holds the public key as a 32-byte string; the private key
  // (after its length, 64) ends with the same 32 bytes.
  const std::string length64("\0\0\0\x40", 4);
  for (std::size_t at = bytes.find(length64); at != std::string::npos; at = bytes.find(length64, at + 1)) {
    if (at + 4 + 64 > bytes.size()) break;
    const std::string public_key = std::string("\0\0\0\x20", 4) + bytes.substr(at + 4 + 32, 32);
    if (bytes.substr(0, at).find(public_key) != std::string::npos) return bytes.substr(at + 4, 32);
  }
  return {};
}

class KeyMemoryE2e : public KeyedHostSuite {};

TEST_F(KeyMemoryE2e, NoKeyTextIsLeftInMemoryAfterItsSessionsCloseAndTheVaultLocks) {
  const std::vector<std::string> lines = key_body_lines(test::user_key().private_text);
  ASSERT_GE(lines.size(), 3u) << test::user_key().private_text;
  const std::string seed = ed25519_seed(test::user_key().private_text);
  ASSERT_EQ(seed.size(), 32u) << "the test key is not a plain ed25519 key";
  {
    auto planting = start("plant");
    ASSERT_TRUE(planting);
    Names names;
    const std::vector<Step> steps = {
        {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
        {json({{"cmd", "createCredential"},
               {"input",
                {{"label", "box key"},
                 {"secret", {{"kind", "privateKey"}, {"keyText", test::user_key().private_text}, {"passphrase", nullptr}}}}}})
             .dump(),
         reply("credential"), {"credentialsChanged"}},
    };
    run_steps(*planting, steps, names);
    planting->finish();
  }

  auto api = start("scan");
  ASSERT_TRUE(api);
  const pid_t pid = api->process().pid();
  Names names;
  const std::vector<Step> unlock = {
      {R"({"cmd":"vaultUnlock","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"listCredentials"})", reply("credentials"), {},
       [](const json& value, Names& names) {
         ASSERT_EQ(value.size(), 1u) << value.dump();
         names["key"] = value[0]["id"];
       }},
  };
  run_steps(*api, unlock, names);
  // Two logins with the key: one opens a pane and lists it, the other only
  // opens; both are closed before the lock.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> events;
    const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], events);
    ASSERT_EQ(opened.value("kind", ""), "sftp") << opened.dump();
    names["pane"] = opened["value"]["id"];
    std::vector<Step> work;
    if (round == 0) {
      work.push_back({R"({"cmd":"fsList","endpoint":)" + sftp(names["pane"]) + R"(,"path":"."})", reply("dirListing")});
    }
    work.push_back({R"({"cmd":"sftpClose","id":"@pane@"})", reply("unit"), {"sftpRemoved"}});
    run_steps(*api, work, names);
  }
  const std::vector<Step> lock = {
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
  };
  run_steps(*api, lock, names);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(occurrences(pid, lines[i]), 0u) << "line " << i + 2 << " of the key text is still in memory: " << lines[i];
  }
  // Decoding, checking and signing copy the key's bytes into buffers of the
  // SSH library and of OpenSSL; freed, they must not still hold them.
  EXPECT_EQ(occurrences(pid, seed), 0u) << "the key's private bytes are still in memory";
  api->finish();
}

// A request that carries a secret is read from the tool's input, parsed and
// decoded; once the vault locks, none of the text it came in may still be in
// memory: not the vault password it was made with, a password stored with
// it, nor a private key pasted in. Requests without secrets follow, so that
// buffers the secrets were read through are used again and freed.
TEST_F(KeyMemoryE2e, NoRequestTextWithASecretIsLeftAfterTheLock) {
  const std::string vault_password = random_marker();
  const std::string stored_password = random_marker();
  const std::vector<std::string> lines = key_body_lines(test::user_key().private_text);
  ASSERT_GE(lines.size(), 3u) << test::user_key().private_text;
  auto api = start("requests");
  ASSERT_TRUE(api);
  const pid_t pid = api->process().pid();
  Names names;
  const std::vector<Step> steps = {
      {R"({"cmd":"vaultInitialize","password":")" + vault_password + R"("})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"createCredential","input":{"label":"db","secret":{"kind":"password","password":")" +
           stored_password + R"("}}})",
       reply("credential"), {"credentialsChanged"}},
      {json({{"cmd", "createCredential"},
             {"input",
              {{"label", "pasted key"},
               {"secret", {{"kind", "privateKey"}, {"keyText", test::user_key().private_text}, {"passphrase", nullptr}}}}}})
           .dump(),
       reply("credential"), {"credentialsChanged"}},
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"listCredentials"})", locked()},
      {R"({"cmd":"vaultStatus"})", reply("vaultStatus")},
  };
  run_steps(*api, steps, names);
  EXPECT_EQ(occurrences(pid, vault_password), 0u) << "the vault password is still in memory";
  EXPECT_EQ(occurrences(pid, stored_password), 0u) << "the stored password is still in memory";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(occurrences(pid, lines[i]), 0u) << "line " << i + 2 << " of the pasted key is still in memory: " << lines[i];
  }
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
