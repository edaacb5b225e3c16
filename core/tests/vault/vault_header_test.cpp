#include "qor/vault/vault_header.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

class VaultHeaderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-vault");
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
  }
  const fs::path& dir() const { return temp_->path(); }
  void write(const std::string& text) { ASSERT_TRUE(test::write_file(vault_file_path(dir()), text)); }
  tl::expected<std::optional<VaultHeader>, CoreError> read() { return read_vault_header_file(dir()); }

  std::optional<test::TempDir> temp_;
};

constexpr std::string_view kSalt = "AAECAwQFBgcICQoLDA0ODw==";
constexpr std::string_view kNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";

VaultHeader password_header() {
  VaultHeader header;
  header.mode = VaultMode::Password;
  header.wrapped_key = "d3JhcHBlZA==";
  header.nonce = std::string(kNonce);
  header.kdf = KdfParams{65536, 3, 1, std::string(kSalt)};
  return header;
}

TEST_F(VaultHeaderFile, MissingFileMeansNoVault) {
  auto header = read();
  ASSERT_TRUE(header) << header.error().debug();
  EXPECT_FALSE(header->has_value());
}

TEST_F(VaultHeaderFile, PasswordHeaderIsWrittenIndentedWithFiveKeys) {
  ASSERT_TRUE(save_vault_header(dir(), password_header()));
  auto text = test::read_file(vault_file_path(dir()));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"mode\": \"password\",\n"
            "  \"wrappedKey\": \"d3JhcHBlZA==\",\n"
            "  \"nonce\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\",\n"
            "  \"kdf\": {\n"
            "    \"mCostKib\": 65536,\n"
            "    \"tCost\": 3,\n"
            "    \"pCost\": 1,\n"
            "    \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\"\n"
            "  }\n"
            "}");
}

TEST_F(VaultHeaderFile, OptionalKeysAreNullOrLeftOutByMode) {
  VaultHeader dpapi;
  dpapi.mode = VaultMode::Dpapi;
  dpapi.wrapped_key = "AQID";
  EXPECT_EQ(serialize_vault_header(dpapi),
            "{\n  \"version\": 1,\n  \"mode\": \"dpapi\",\n  \"wrappedKey\": \"AQID\",\n  \"nonce\": null,\n"
            "  \"kdf\": null\n}");

  VaultHeader keyring;
  keyring.mode = VaultMode::SecretService;
  keyring.wrapped_key = "AQID";
  keyring.nonce = std::string(kNonce);
  keyring.keyring_id = "0b8a6a52-5f5c-4c36-9a0c-5d3b1f0e8f11";
  EXPECT_EQ(serialize_vault_header(keyring),
            "{\n  \"version\": 1,\n  \"mode\": \"secretService\",\n  \"wrappedKey\": \"AQID\",\n"
            "  \"nonce\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\",\n  \"kdf\": null,\n"
            "  \"keyringId\": \"0b8a6a52-5f5c-4c36-9a0c-5d3b1f0e8f11\"\n}");

  VaultHeader with_hello = password_header();
  with_hello.hello = HelloWrap{1, "qor-vault-0011223344556677", "Y2g=", "bm8=", "d2s="};
  const std::string text = serialize_vault_header(with_hello);
  EXPECT_NE(text.find("  \"hello\": {\n    \"version\": 1,\n    \"keyName\": \"qor-vault-0011223344556677\",\n"
                      "    \"challenge\": \"Y2g=\",\n    \"nonce\": \"bm8=\",\n    \"wrappedKey\": \"d2s=\"\n  }\n}"),
            std::string::npos)
      << text;
}

TEST_F(VaultHeaderFile, EquivalentSpellingsReadAsTheSameHeader) {
  const VaultHeader expected = password_header();
  const std::string canonical = serialize_vault_header(expected);
  const std::string kdf = R"({"mCostKib":65536,"tCost":3,"pCost":1,"salt":"AAECAwQFBgcICQoLDA0ODw=="})";
  const std::string nonce = "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\"";
  const std::string spellings[] = {
      canonical,
      // keys in another order, an unknown key, "hello" as null
      R"({"kdf":)" + kdf + R"(,"nonce":)" + nonce +
          R"(,"later":{"x":[1]},"hello":null,"wrappedKey":"d3JhcHBlZA==","mode":"password","version":1})",
      // the mode as a one-key object
      R"({"version":1,"mode":{"password":null},"wrappedKey":"d3JhcHBlZA==","nonce":)" + nonce + R"(,"kdf":)" + kdf +
          "}",
      // the array form without the optional tail, with the KDF as an array
      R"([1,"password","d3JhcHBlZA==",)" + nonce + R"(,[65536,3,1,"AAECAwQFBgcICQoLDA0ODw=="]])",
  };
  for (const std::string& text : spellings) {
    write(text);
    auto header = read();
    ASSERT_TRUE(header) << text << "\n" << header.error().message();
    ASSERT_TRUE(header->has_value());
    EXPECT_EQ(**header, expected) << text;
  }

  // Another stored version is accepted; missing nonce and kdf read as none.
  write(R"({"version":7,"mode":"dpapi","wrappedKey":"AQID"})");
  auto dpapi = read();
  ASSERT_TRUE(dpapi && dpapi->has_value());
  EXPECT_EQ((*dpapi)->version, 7u);
  EXPECT_FALSE((*dpapi)->nonce);
  EXPECT_FALSE((*dpapi)->kdf);
  EXPECT_FALSE((*dpapi)->hello);
  EXPECT_FALSE((*dpapi)->keyring_id);
}

TEST_F(VaultHeaderFile, DamagedFilesFailWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "serialisation: EOF while parsing a value at line 1 column 0"},
      {R"({"version":-1,"mode":"password","wrappedKey":"","nonce":null,"kdf":null})",
       "serialisation: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":"1","mode":"password","wrappedKey":""})",
       "serialisation: invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":1,"mode":"keychain","wrappedKey":""})",
       "serialisation: unknown variant `keychain`, expected one of `password`, `dpapi`, `secretService` at line 1 "
       "column 30"},
      {R"({"version":1,"mode":"password"})", "serialisation: missing field `wrappedKey` at line 1 column 31"},
      {R"({"version":1,"version":1,"mode":"password","wrappedKey":""})",
       "serialisation: duplicate field `version` at line 1 column 22"},
      {R"([1,"password","AQID",null])",
       "serialisation: invalid length 4, expected struct VaultHeader with 7 elements at line 1 column 26"},
      {"true", "serialisation: invalid type: boolean `true`, expected struct VaultHeader at line 1 column 4"},
      {R"({"version":1,"mode":"password","wrappedKey":"","kdf":[65536,3,1]})",
       "serialisation: invalid length 3, expected struct KdfParams with 4 elements at line 1 column 64"},
  };
  for (const Case& c : cases) {
    write(c.text);
    auto header = read();
    ASSERT_FALSE(header) << c.text;
    EXPECT_EQ(header.error().kind(), CoreError::Kind::Internal) << c.text;
    EXPECT_EQ(header.error().message(), c.message) << c.text;
  }
}

TEST_F(VaultHeaderFile, UnreadableFileIsAnIoError) {
  fs::create_directory(vault_file_path(dir()));  // a folder where the file should be
  auto header = read();
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().kind(), CoreError::Kind::Io);
}

TEST_F(VaultHeaderFile, SavesReplaceTheFileAtomicallyAndPrivately) {
  VaultHeader first = password_header();
  ASSERT_TRUE(save_vault_header(dir(), first));
  VaultHeader second = first;
  second.wrapped_key = "c2Vjb25k";
  ASSERT_TRUE(save_vault_header(dir(), second));

  auto back = read();
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, second);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"vault.json"}) << "no temporary file is left behind";
  struct stat info {};
  ASSERT_EQ(::stat(vault_file_path(dir()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(VaultHeaderFile, FailedSaveReportsIoAndLeavesNoTemporaryFile) {
  // A non-empty folder where the file should be: the rename over it fails.
  fs::create_directories(vault_file_path(dir()) / "blocker");
  auto saved = save_vault_header(dir(), password_header());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Io);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"vault.json"});
}

TEST(HelloKeyName, IsFreshLowerCaseHex) {
  const std::string a = new_hello_key_name();
  const std::string b = new_hello_key_name();
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(a.rfind("qor-vault-", 0), 0u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 10), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qor
