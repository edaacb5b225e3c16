// What an attacker or a careless file could bring in, through the qor-api
// tool: a stale known_hosts file against a key the user trusts, files far
// too large to import, control characters in addresses, user names and
// start folders, a private key on the clipboard, and a data folder that
// others could read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class HostileInputE2e : public ToolTest {
 protected:
  // "type base64" of the key's public line.
  static std::string key_line(const test::KeyPair& key) {
    return key.public_text.substr(0, key.public_text.find(' ')) + " " + blob(key);
  }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(HostileInputE2e, AStaleKnownHostsFileNeverReplacesATrustedKey) {
  const auto trusted = key("ed25519");
  const auto stale = key("ed25519");
  const auto rsa = key("rsa");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(test::write_file(home_ / "current", "web.example.com " + key_line(trusted) + "\n"));
  ASSERT_TRUE(test::write_file(home_ / "stale", "web.example.com " + key_line(stale) + "\n" +
                                                    "web.example.com " + key_line(rsa) + "\n"));
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::vector<Step> steps = {
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"importKnownHosts","path":"~/current"})", reply("importReport"),
       {"knownHostsChanged", "activityAdded"},
       [](const json& value, Names&) { EXPECT_EQ(value["knownHostsAdded"], 1); }},
      // The stale file's Ed25519 key is refused with its sentence and not
      // counted; its RSA key is a type not trusted yet, so it is added.
      {R"({"cmd":"importKnownHosts","path":"~/stale"})", reply("importReport"),
       {"knownHostsChanged", "activityAdded"},
       [](const json& value, Names&) {
         EXPECT_EQ(value, json({{"groupsCreated", 0},
                                {"hostsCreated", 0},
                                {"credentialsCreated", 0},
                                {"knownHostsAdded", 1},
                                {"skipped", {"web.example.com: a different ssh-ed25519 key is already trusted; kept"}}}));
       }},
      {R"({"cmd":"listKnownHosts"})", reply("knownHosts"), {},
       [&](const json& value, Names&) {
         ASSERT_EQ(value.size(), 2u) << value.dump();
         for (const json& row : value) {
           EXPECT_EQ(row["hostPattern"], "web.example.com");
           const auto& key = row["keyType"] == "ssh-ed25519" ? trusted : rsa;
           EXPECT_EQ(row["fingerprint"], test::keygen_fingerprint(key.public_path));
         }
       }},
  };
  run_steps(*api, steps, names);
  api->finish();
}

TEST_F(HostileInputE2e, ImportFilesAreReadOnlyWhenRegularAndSmallEnough) {
  // 1 GiB, sparse: refused at once instead of read whole.
  ASSERT_TRUE(test::write_file(home_ / "huge_config", "Host a\n"));
  std::filesystem::resize_file(home_ / "huge_config", std::uintmax_t{1} << 30);
  ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::string huge = (home_ / "huge_config").string();
  const std::vector<Step> steps = {
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"importOpenSshConfig","path":"~/huge_config","groupName":null})",
       error("invalidInput", "cannot read " + huge + ": the file is too large (the limit is 16 MiB)")},
      {R"({"cmd":"importKnownHosts","path":"~/huge_config"})",
       error("invalidInput", "cannot read " + huge + ": the file is too large (the limit is 16 MiB)")},
      {R"({"cmd":"importOpenSshConfig","path":"~/fifo"})",
       error("invalidInput", "cannot read " + (home_ / "fifo").string() + ": not a regular file")},
      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"groups", json::array()}, {"hosts", json::array()}})); }},
  };
  run_steps(*api, steps, names);
  api->finish();
}

TEST_F(HostileInputE2e, ControlCharactersNeverReachAConnectionOrAShell) {
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const auto host = [](const std::string& address, const std::string& start_folder,
                       const std::string& overrides = "{}") {
    return R"({"name":"web","address":")" + address + R"(","port":22,"overrides":)" + overrides +
           R"(,"tags":[],"startDirectory":)" + start_folder + R"(,"monitoring":false,"serviceLinks":[]})";
  };
  const std::vector<Step> steps = {
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"createHost","input":)" + host(R"(localhost\u0000evil.example)", "null") + "}",
       error("invalidInput", "the address must not contain control characters")},
      {R"({"cmd":"createHost","input":)" + host("127.0.0.1", "null", R"({"username":"root\u0000"})") + "}",
       error("invalidInput", "the username must not contain control characters")},
      // Ctrl-U wipes the typed "cd" line and the carriage return runs what follows.
      {R"({"cmd":"createHost","input":)" + host("127.0.0.1", R"("/tmp\u0015touch /tmp/owned\r")") + "}",
       error("invalidInput", "the start folder must not contain control characters")},
      {R"({"cmd":"createGroup","input":{"name":"Ops","defaults":{"username":"ops\u0003"}}})",
       error("invalidInput", "the username must not contain control characters")},
      {R"({"cmd":"createGroup","input":{"name":"Ops\u0000evil","defaults":{}}})",
       error("invalidInput", "the name must not contain control characters")},
      {R"({"cmd":"createHost","input":)" +
           std::string(R"({"name":"web\u0000evil","address":"127.0.0.1","port":22,"overrides":{},"tags":[],)"
                       R"("startDirectory":null,"monitoring":false,"serviceLinks":[]})") +
           "}",
       error("invalidInput", "the name must not contain control characters")},
      {R"({"cmd":"createHost","input":)" + host("127.0.0.1", R"("/srv/it's here")") + "}", reply("host"),
       {"treeChanged", "activityAdded"}, [](const json& value, Names& names) { names["web"] = value["id"]; }},
      {R"({"cmd":"updateHost","id":"@web@","input":)" + host("127.0.0.1", R"("/srv\u0003\rid\r")") + "}",
       error("invalidInput", "the start folder must not contain control characters")},
      {R"({"cmd":"openSession","target":{"kind":"quick","username":"u","address":"localhost\u0000evil.example",)"
       R"("port":22,"credentialId":null},"cols":80,"rows":24})",
       error("invalidInput", "the address must not contain control characters")},
      {R"({"cmd":"openSession","target":{"kind":"quick","username":"u\r","address":"127.0.0.1",)"
       R"("port":22,"credentialId":null},"cols":80,"rows":24})",
       error("invalidInput", "the username must not contain control characters")},
      {R"({"cmd":"listSessions"})", reply("sessions"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json::array()); }},
  };
  run_steps(*api, steps, names);
  api->finish();
}

TEST_F(HostileInputE2e, ACopiedPrivateKeyIsNotCapturedWhileAnOrdinaryCopyIs) {
  const auto made = key("ed25519");
  ASSERT_FALSE(HasFailure());
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const auto capture = [](const std::string& text, const std::string& source) {
    return R"({"cmd":"captureClip","text":)" + json(text).dump() + R"(,"hostId":null,"source":")" + source + R"("})";
  };
  const auto captured_null = [](const json& value, Names&) { EXPECT_TRUE(value.is_null()) << value.dump(); };
  const std::vector<Step> steps = {
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {capture(made.private_text, "external"), reply("clipCaptured"), {}, captured_null},
      {capture("key for the box:\n" + made.private_text, "terminal"), reply("clipCaptured"), {}, captured_null},
      {capture(made.public_text, "external"), reply("clipCaptured"), {"clipsChanged"},
       [&](const json& value, Names&) { EXPECT_EQ(value["text"], made.public_text); }},
      {R"({"cmd":"listClips","hostId":null})", reply("clips"), {},
       [&](const json& value, Names&) { EXPECT_EQ(pluck(value, "text"), std::vector<json>{made.public_text}); }},
  };
  run_steps(*api, steps, names);
  api->finish();
}

TEST_F(HostileInputE2e, TheDataFolderAndTheLogAreOwnerOnly) {
  // As an older version or the user left them: readable by everyone.
  std::filesystem::create_directories(data_ / "logs");
  ASSERT_TRUE(test::write_file(data_ / "logs" / "qorvane.log", ""));
  ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data_ / "logs").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data_ / "logs" / "qorvane.log").c_str(), 0644), 0);
  {
    auto api = start("old");
    ASSERT_TRUE(api);
    api->finish();
  }
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "logs"), 0700u);
  EXPECT_EQ(mode_of(data_ / "logs" / "qorvane.log"), 0600u);

  // A fresh folder is made private from the start.
  std::filesystem::remove_all(data_);
  {
    auto api = start("fresh");
    ASSERT_TRUE(api);
    api->finish();
  }
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "logs"), 0700u);
  EXPECT_EQ(mode_of(data_ / "logs" / "qorvane.log"), 0600u);
}

}  // namespace
}  // namespace qor::api_e2e
