// Key credentials through the JSON API of the qor-api tool: generate both
// kinds, read a public key, export a key to files that ssh-keygen opens
// with the export passphrase, and list deployments.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class KeysE2e : public ToolTest {};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(KeysE2e, GeneratesReadsAndExportsKeys) {
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::filesystem::path exported = home_ / "id_exported";
  const std::vector<Step> steps = {
      {R"({"cmd":"generateKey","input":{"label":"x","keyType":"ed25519"}})", locked()},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"generateKey","input":{"label":"  deploy key ","keyType":"ed25519","comment":null}})",
       reply("credential"), {"activityAdded", "credentialsChanged"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["label"], "deploy key");
         EXPECT_EQ(value["keyType"], "ssh-ed25519");
         EXPECT_EQ(value["keyBits"], 256);
         EXPECT_EQ(value["generated"], true);
         EXPECT_TRUE(value["publicKey"].get<std::string>().ends_with(" qor-deploy-key")) << value;
         names["ed"] = value["id"];
         names["edPublic"] = value["publicKey"];
       }},
      {R"({"cmd":"generateKey","input":{"label":"big","keyType":{"rsa":{}},"comment":"ops@example"}})",
       reply("credential"), {"activityAdded", "credentialsChanged"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["keyType"], "ssh-rsa");
         EXPECT_EQ(value["keyBits"], 4096);
         names["rsa"] = value["id"];
       }},
      {R"({"cmd":"generateKey","input":{"label":" ","keyType":"ed25519"}})",
       error("invalidInput", "enter a name for the key")},
      {R"({"cmd":"getPublicKey","id":"@ed@"})", reply("publicKey"), {},
       [](const json& value, Names& names) { EXPECT_EQ(value, names["edPublic"]); }},
      {R"({"cmd":"createCredential","input":{"label":"pw","secret":{"kind":"password","password":"p"}}})",
       reply("credential"), {"credentialsChanged"}, [](const json& value, Names& names) { names["pw"] = value["id"]; }},
      {R"({"cmd":"getPublicKey","id":"@pw@"})", error("invalidInput", "a password has no public key")},
      {R"({"cmd":"exportKey","id":"@ed@","path":"~/id_exported","passphrase":"short"})",
       error("invalidInput", "the passphrase must be at least 8 characters")},
      {R"({"cmd":"exportKey","id":"@ed@","path":"~/no such folder/id","passphrase":"export passphrase"})",
       error("invalidInput", "cannot write " + (home_ / "no such folder/id").string() +
                                 ": No such file or directory (os error 2)")},
      {R"({"cmd":"exportKey","id":"@pw@","path":"~/id_exported","passphrase":"export passphrase"})",
       error("invalidInput", "only keys stored in the vault can be exported")},
      {R"({"cmd":"exportKey","id":"@ed@","path":"~/id_exported","passphrase":"export passphrase"})", reply("unit"),
       {"activityAdded"}},
      {R"({"cmd":"getPublicKey","id":"@rsa@"})", reply("publicKey"), {},
       [](const json& value, Names& names) { names["rsaPublic"] = value; }},
      {R"({"cmd":"exportKey","id":"@rsa@","path":" ~/id_rsa ","passphrase":"export passphrase"})", reply("unit"),
       {"activityAdded"}},
      // Nothing was deployed yet; either filter may be left out.
      {R"({"cmd":"listKeyDeployments","credentialId":"@ed@","hostId":null})", reply("keyDeployments"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json::array()); }},
      {R"({"cmd":"listKeyDeployments"})", reply("keyDeployments"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json::array()); }},
  };
  run_steps(*api, steps, names);

  const std::pair<std::filesystem::path, std::string> files[] = {{exported, names["edPublic"]},
                                                                  {home_ / "id_rsa", names["rsaPublic"]}};
  for (const auto& [file, line] : files) {
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.string() + ".pub"), 0644u);
    // ssh-keygen opens the key with the export passphrase, and only with it.
    auto derived = test::run_command({"ssh-keygen", "-y", "-P", "export passphrase", "-f", file.string()});
    ASSERT_TRUE(derived.ok()) << derived.describe();
    EXPECT_EQ(derived.out, line + "\n");
    EXPECT_FALSE(test::run_command({"ssh-keygen", "-y", "-P", "wrong passphrase", "-f", file.string()}).ok());
    EXPECT_EQ(test::read_file(file.string() + ".pub").value(), line + "\n");
  }

  const Exchange history = api->call(R"({"cmd":"listActivity","query":{}})");
  const std::string text = history.reply.dump();
  EXPECT_NE(text.find("Exported key deploy key to " + exported.string()), std::string::npos) << text;
  EXPECT_NE(text.find("Generated RSA 4096 key big"), std::string::npos) << text;
  EXPECT_EQ(text.find("export passphrase"), std::string::npos);
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
