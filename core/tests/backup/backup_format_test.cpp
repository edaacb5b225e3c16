// The backup file format against the bytes: the header line's checks, the
// encrypted and plain bodies, older versions, the payload reader, and a
// golden file whose salt and nonce are fixed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/base/base64.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/vault/key_protection.hpp"

namespace qor {
namespace {

const std::string kNotBackup(backup_text::kNotBackup);
const std::string kDamaged(backup_text::kDamaged);

std::string plain_line(std::string_view extra = "", std::uint32_t version = 3) {
  return R"({"format":"qor-backup","version":)" + std::to_string(version) +
         R"(,"createdAt":1,"appVersion":"0.8.1","encrypted":false)" + std::string(extra) + "}";
}

// A plain file with its digest, as a writer of that version would make it.
std::string plain_file(std::string_view body, std::uint32_t version = 3, bool digest = true) {
  const std::string extra = digest ? R"(,"bodySha256":")" + sha256_hex(body) + "\"" : std::string();
  return plain_line(extra, version) + "\n" + std::string(body);
}

std::string error_of(std::string_view bytes, const SecretBuffer* passphrase = nullptr) {
  auto read = read_backup(bytes, passphrase);
  return read ? std::string("ok") : read.error().message();
}

TEST(BackupHeaderTest, LineChecksGiveTheirMessages) {
  const std::string newer = "this backup was made by a newer version of Qorvane (file format 4). Update the app to open it.";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "ok" or the message
  } cases[] = {
      {"empty file", "", kNotBackup},
      {"no newline", plain_line(), kNotBackup},
      {"valid JSON without format", R"({"version":3,"createdAt":1,"appVersion":"x","encrypted":false})" "\n",
       kNotBackup},
      {"format in capitals", R"({"format":"QOR-BACKUP","version":3,"createdAt":1,"appVersion":"x","encrypted":false})"
                             "\n",
       kNotBackup},
      {"version 0", plain_line("", 0) + "\n", kNotBackup},
      {"version 4", plain_line("", 4) + "\n", newer},
      {"version twice, same value", R"({"format":"qor-backup","version":3,"version":3,"createdAt":1,)"
                                    R"("appVersion":"x","encrypted":false})" "\n",
       kNotBackup},
      {"version as a fraction", R"({"format":"qor-backup","version":3.0,"createdAt":1,"appVersion":"x",)"
                                R"("encrypted":false})" "\n",
       kNotBackup},
      {"negative version", plain_line("", 3).replace(plain_line().find("3"), 1, "-3") + "\n", kNotBackup},
      {"unknown category", plain_line(R"(,"categories":["hosts","printers"])") + "\n", kNotBackup},
      {"trailing text", plain_line() + "x\n", kNotBackup},
      {"note null", plain_line(R"(,"note":null)") + "\n", "ok"},
      {"unknown key with a nested value", plain_line(R"(,"later":{"a":[1,{"b":null}]})") + "\n", "ok"},
      {"carriage return before the newline", plain_line() + "\r\n", "ok"},
      {"earlier product's tag", R"({"format":"tavimox-backup","version":1,"createdAt":1,"appVersion":"x",)"
                                R"("encrypted":false})" "\n",
       "ok"},
  };
  for (const Case& c : cases) {
    auto checked = check_backup_header(c.bytes);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message(), c.expected) << c.name;
  }
}

TEST(BackupHeaderTest, TheNewlineMustComeWithinTheFirst64KiB) {
  // Padding inside an unknown key keeps the line valid JSON.
  auto line_of = [](std::size_t size) {
    std::string line = plain_line(R"(,"pad":")");
    line.insert(line.size() - 1, std::string(size - line.size() - 1, 'p'));
    line.insert(line.size() - 1, "\"");
    return line;
  };
  const std::string at_limit = line_of(65535);
  ASSERT_EQ(at_limit.size(), 65535u);
  EXPECT_TRUE(check_backup_header(at_limit + "\n"));
  auto over = check_backup_header(line_of(65536) + "\n");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), kNotBackup);
}

TEST(BackupHeaderTest, AbsentKeysTakeTheirDefaults) {
  auto checked = check_backup_header(plain_line() + "\n");
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->header.secrets_included);
  EXPECT_TRUE(checked->header.categories.empty());
  EXPECT_FALSE(checked->header.automatic);
  EXPECT_FALSE(checked->header.note);
  EXPECT_EQ(checked->body, "");
}

// The key derivation and cipher values of an encrypted header.
std::string sealed_header(std::uint32_t m, std::uint32_t t, std::uint32_t p, std::size_t salt, std::size_t check,
                          std::size_t nonce, std::string_view kdf_name = "argon2id") {
  auto b64 = [](std::size_t n) { return base64_encode(std::vector<std::uint8_t>(n, 7)); };
  return R"({"format":"qor-backup","version":3,"createdAt":1,"appVersion":"x","encrypted":true,"kdf":{"algorithm":")" +
         std::string(kdf_name) + R"(","mCostKib":)" + std::to_string(m) + R"(,"tCost":)" + std::to_string(t) +
         R"(,"pCost":)" + std::to_string(p) + R"(,"salt":")" + b64(salt) + R"(","check":")" + b64(check) +
         R"("},"cipher":{"algorithm":"xchacha20poly1305","nonce":")" + b64(nonce) + "\"}}";
}

TEST(BackupHeaderTest, KeyDerivationBoundsAndSizes) {
  const auto costly = [](std::string_view memory_and_passes) {
    return "this backup asks for more work to unlock (" + std::string(memory_and_passes) +
           ") than this app spends on a backup; Qorvane writes backups that ask for 64 MiB over 3 passes";
  };
  struct Case {
    const char* name;
    std::string line;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"memory 8191", sealed_header(8191, 3, 1, 16, 32, 24), kDamaged},
      {"memory 1048577", sealed_header(1048577, 3, 1, 16, 32, 24), kDamaged},
      {"passes 0", sealed_header(65536, 0, 1, 16, 32, 24), kDamaged},
      {"passes 21", sealed_header(65536, 21, 1, 16, 32, 24), kDamaged},
      {"lanes 0", sealed_header(65536, 3, 0, 16, 32, 24), kDamaged},
      {"lanes 9", sealed_header(65536, 3, 9, 16, 32, 24), kDamaged},
      {"7-byte salt", sealed_header(65536, 3, 1, 7, 32, 24), kDamaged},
      {"31-byte check", sealed_header(65536, 3, 1, 16, 31, 24), kDamaged},
      {"23-byte nonce", sealed_header(65536, 3, 1, 16, 32, 23), kDamaged},
      {"lowest memory", sealed_header(8192, 3, 1, 16, 32, 24), ""},
      {"highest memory", sealed_header(1048576, 3, 1, 16, 32, 24), ""},
      {"20 passes, 8 lanes, 8-byte salt", sealed_header(65536, 20, 8, 8, 32, 24), ""},
      {"512 MiB over 6 passes", sealed_header(524288, 6, 1, 16, 32, 24), ""},
      {"highest memory over 20 passes", sealed_header(1048576, 20, 8, 16, 32, 24), costly("1024 MiB of memory over 20 passes")},
      {"highest memory over 4 passes", sealed_header(1048576, 4, 1, 16, 32, 24), costly("1024 MiB of memory over 4 passes")},
      {"256 MiB over 13 passes", sealed_header(262144, 13, 1, 16, 32, 24), costly("256 MiB of memory over 13 passes")},
  };
  for (const Case& c : cases) {
    auto file = check_backup_header(c.line + "\n");
    ASSERT_TRUE(file) << c.name;
    auto params = check_seal_params(file->header);
    EXPECT_EQ(params.has_value(), c.refusal.empty()) << c.name;
    if (!params) {
      EXPECT_EQ(params.error().message(), c.refusal) << c.name;
    }
  }
}

TEST(BackupHeaderTest, EncryptedFilesAskForThePassphraseFirst) {
  const SecretBuffer empty;
  const SecretBuffer some("some passphrase");
  // Even with an unusable key derivation the passphrase comes first.
  const std::string unusable = sealed_header(1, 0, 0, 1, 1, 1) + "\n";
  EXPECT_EQ(error_of(unusable), std::string(backup_text::kNeedsPassphrase));
  EXPECT_EQ(error_of(unusable, &empty), std::string(backup_text::kNeedsPassphrase));
  EXPECT_EQ(error_of(unusable, &some), kDamaged);
  EXPECT_EQ(error_of(sealed_header(65536, 3, 1, 16, 32, 24, "argon2i") + "\n", &some),
            std::string(backup_text::kUnknownMethod));
  const std::string without_kdf =
      R"({"format":"qor-backup","version":3,"createdAt":1,"appVersion":"x","encrypted":true,"kdf":null})" "\n";
  EXPECT_EQ(error_of(without_kdf, &some), kDamaged);
  // A header asking for the most of every cost is refused before a try.
  EXPECT_EQ(error_of(sealed_header(1048576, 20, 8, 16, 32, 24) + "\n", &some).rfind("this backup asks for more work", 0), 0u);
}

TEST(BackupPlainTest, DigestRules) {
  const std::string body = "{\n  \"hosts\": []\n}";
  std::string upper = plain_file(body);
  const auto digest_at = upper.find(sha256_hex(body));
  for (std::size_t i = digest_at; i < digest_at + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"digest in upper case", upper, "ok"},
      {"re-indented by hand", plain_line(R"(,"bodySha256":")" + sha256_hex(body) + "\"") + "\n{\"hosts\": []}",
       kDamaged},
      {"version 1 without digest, any layout", plain_file("{\"hosts\":[]}", 1, false), "ok"},
      {"version 2 without digest", plain_file(body, 2, false), kDamaged},
      {"version 3 without digest", plain_file(body, 3, false), kDamaged},
      {"digest of another length", plain_line(R"(,"bodySha256":"abc")") + "\n" + body, kDamaged},
      {"body not JSON", plain_file("{\"hosts\": ["), kDamaged},
      {"payload of the wrong shape", plain_file("{\"hosts\": null}"),
       std::string(backup_text::kContentsPrefix) + "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.expected) << c.name;
}

TEST(BackupPlainTest, PlainFilesNeverCarryCredentials) {
  const std::string body =
      R"({"credentials":[{"id":"6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e5f","label":"web","kind":"password",)"
      R"("keySummary":null,"keyPath":null,"hasPassphrase":false,"hasCertificate":false,"agentFingerprint":null,)"
      R"("createdAt":1,"publicKey":null,"keyType":null,"keyBits":null,"generated":false,"secret":null}],)"
      R"("keyDeployments":[{"credentialId":"6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e5f",)"
      R"("hostId":"6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e50","accountId":null,"username":"u","deployedAt":1,)"
      R"("verifiedAt":null,"previousCredentialId":null}]})";
  auto read = read_backup(plain_file(body), nullptr);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->payload.credentials.empty());
  EXPECT_TRUE(read->payload.key_deployments.empty());

  BackupPayload with_credential;
  with_credential.credentials.push_back(CredentialBackup{});
  auto refused = write_backup(with_credential, BackupWriteOptions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(refused.error().message(), std::string(backup_text::kPlainWithCredentials));

  auto written = write_backup(BackupPayload{}, BackupWriteOptions{{BackupCategory::Settings}, nullptr, 5, false});
  ASSERT_TRUE(written);
  auto header = check_backup_header(*written);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->header.note, std::string(kPlainBackupNote));
  EXPECT_TRUE(header->header.body_sha256);
  EXPECT_FALSE(header->header.kdf);
  EXPECT_FALSE(header->header.cipher);
  EXPECT_NE(header->body.find("\"groups\": []"), std::string::npos) << header->body;
}

TEST(BackupPayloadTest, OlderVersionsAreUpgraded) {
  const std::string host_v1 =
      R"({"hosts":[{"id":"6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e5f","name":"web","address":"10.0.0.1","port":22,)"
      R"("username":"deploy","credentialId":"6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e50","tags":[],"monitoring":false,)"
      R"("serviceLinks":[],"sortOrder":0,"createdAt":1,"updatedAt":1}]})";
  auto v1 = read_backup(plain_file(host_v1, 1, false), nullptr);
  ASSERT_TRUE(v1) << v1.error().message();
  ASSERT_EQ(v1->payload.hosts.size(), 1u);
  EXPECT_EQ(v1->payload.hosts[0].overrides.username, "deploy");
  EXPECT_EQ(v1->payload.hosts[0].overrides.credential_id->to_string(), "6f1c7a0e-4a1b-4c1d-8e1f-0a1b2c3d4e50");
  EXPECT_FALSE(v1->payload.hosts[0].overrides.jump_host_id);

  auto upgraded = upgrade_backup_payload(1, *json::parse(host_v1));
  ASSERT_TRUE(upgraded);
  const json::Value& host = upgraded->find("hosts")->as_array()[0];
  EXPECT_EQ(host.find("username"), nullptr);
  EXPECT_TRUE(host.find("overrides")->find("profileId")->is_null());
  EXPECT_TRUE(upgraded->find("accounts")->is_array());
  EXPECT_TRUE(upgraded->find("workspaces")->is_array());

  struct Case {
    const char* name;
    std::string body;
    std::uint32_t version;
    std::string expected;
  } cases[] = {
      {"version 2 without workspaces", "{}", 2, "ok"},
      {"version 2 as an array", "[]", 2, kDamaged},
      {"version 3 as an array of 17", "[[],[],[],[],[],[],[],[],[],[],[],[],null,[],null,[],null]", 3, "ok"},
      {"version 3 as an array of 18", "[[],[],[],[],[],[],[],[],[],[],[],[],null,[],null,[],null,1]", 3,
       std::string(backup_text::kContentsPrefix) + "invalid length 18, expected fewer elements in array"},
      {"a string", "\"x\"", 3, std::string(backup_text::kContentsPrefix) + "invalid type: string \"x\", expected struct Payload"},
      {"an unknown key", R"({"Hosts":[1],"later":{}})", 3, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plain_file(c.body, c.version)), c.expected) << c.name;

  auto absent = read_backup(plain_file("{}"), nullptr);
  auto empty = read_backup(plain_file(R"({"updateSettings":[],"settings":null})"), nullptr);
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->payload.update_settings);
  EXPECT_TRUE(empty->payload.update_settings);
  EXPECT_FALSE(empty->payload.settings);
}

// A whole file nested deeper than the reader follows is told apart from a
// damaged one; at the deepest level read it still reads.
TEST(BackupPayloadTest, NestingBeyondTheLimitIsToldAsSuch) {
  const std::string too_deep =
      "the backup's contents could not be read: they are nested more than 127 levels deep, deeper than this "
      "version reads";
  const auto nested = [](int levels) {
    return "{\"later\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(error_of(plain_file(nested(200))), too_deep);
  EXPECT_EQ(error_of(plain_file(nested(127))), too_deep);  // the object around them is a level too
  EXPECT_EQ(error_of(plain_file(nested(126))), "ok");
  EXPECT_EQ(error_of(plain_file("{\"later\":[[[")), kDamaged);
}

// A body of many tiny values takes many times its size once parsed: with a
// correct digest it is still refused, before the memory is taken. Dense
// real records in compact JSON, as an encrypted file holds them, still read.
TEST(BackupPayloadTest, ABodyOfManyTinyValuesIsRefusedAndDenseRecordsRead) {
  std::string bomb = "[";
  for (int i = 0; i < 400000; ++i) bomb += "[],";
  bomb += "[]]";
  EXPECT_EQ(error_of(plain_file(bomb)),
            std::string(backup_text::kContentsPrefix) +
                "reading them would take more than 6 times the file's size in memory, which no backup needs");
  std::string members = "{";
  for (int i = 0; i < 200000; ++i) members += "\"\":{},";
  members += "\"hosts\":[]}";
  EXPECT_EQ(error_of(plain_file(members)).rfind(std::string(backup_text::kContentsPrefix) + "reading them", 0), 0u);

  BackupPayload dense;
  Dashboard wall;
  wall.id = Uuid::v4();
  wall.name = "wall";
  for (int i = 0; i < 5000; ++i) {
    Host h;
    h.id = Uuid::v4();
    h.name = "h";
    h.address = "10.0.0.1";
    h.port = 22;
    dense.hosts.push_back(h);
    Clip c;
    c.id = Uuid::v4();
    c.text = "ls";
    dense.clips.push_back(c);
    ActivityEntry e;
    e.id = i;
    e.summary = "ok";
    dense.activity.push_back(e);
    dense.known_hosts.push_back(KnownHostBackup{Uuid::v4(), "h", "ssh-ed25519", "SHA256:x", "ssh-ed25519 AAAA", "imported", 1});
    DashboardTile tile;
    tile.id = Uuid::v4();
    tile.target = TileTarget{TileHost{h.id}};
    wall.tiles.push_back(tile);
  }
  dense.dashboards.push_back(wall);
  const std::string text = json::to_json(dense);
  auto read = read_backup_plaintext(text, kBackupVersion);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->hosts.size(), 5000u);
  EXPECT_EQ(read->dashboards[0].tiles.size(), 5000u);

  // Past the absolute ceiling the same records are refused, with what the
  // ceiling is, though they are well within six times their size.
  auto capped = read_backup_plaintext(text, kBackupVersion, std::size_t{1} << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(),
            std::string(backup_text::kContentsPrefix) +
                "reading them would take more than 1 MiB of memory, more than a backup of any real inventory needs");
}

// The memory a body may take once parsed: six times its size, and never
// more than the ceiling, so that a file near the size limit cannot take
// six times that limit.
TEST(BackupPayloadTest, TheMemoryBudgetIsRelativeToTheBodyUpToAnAbsoluteCeiling) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const struct {
    std::size_t body;
    std::size_t budget;
  } cases[] = {
      {0, 64 << 10},
      {10 * MiB, 60 * MiB + (64 << 10)},
      {kBackupValueCeilingBytes / 12, kBackupValueCeilingBytes / 12 * 6 + (64 << 10)},
      {kBackupValueCeilingBytes / 6 + 1, kBackupValueCeilingBytes},
      {kMaxBackupFileBytes, kBackupValueCeilingBytes},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_value_budget(c.body), c.budget) << c.body;
  EXPECT_LT(backup_value_budget(kMaxBackupFileBytes), kMaxBackupFileBytes * kBackupValueBytesPerByte);
}

// An encrypted file made by hand with cheap costs, to change one value of
// its header and seal it again.
struct HandSealed {
  std::string bytes;
};
HandSealed hand_sealed(std::string_view passphrase, std::uint32_t m, std::string_view created = "1") {
  const std::vector<std::uint8_t> salt(16, 3), nonce(24, 5);
  const SecretBuffer pass(passphrase);
  auto derived = derive_backup_key(pass.bytes(), std::as_bytes(std::span(salt)), m, 1, 1);
  EXPECT_TRUE(derived);
  const std::string line =
      R"({"format":"qor-backup","version":3,"createdAt":)" + std::string(created) +
      R"(,"appVersion":"x","encrypted":true,"kdf":{"algorithm":"argon2id","mCostKib":)" + std::to_string(m) +
      R"(,"tCost":1,"pCost":1,"salt":")" + base64_encode(salt) + R"(","check":")" +
      base64_encode(derived->bytes().subspan(32, 32)) + R"("},"cipher":{"algorithm":"xchacha20poly1305","nonce":")" +
      base64_encode(nonce) + "\"}}";
  const std::string body = R"({"hosts":[]})";
  auto sealed = aead_seal(derived->bytes().subspan(0, 32), std::as_bytes(std::span(nonce)),
                          std::as_bytes(std::span(body.data(), body.size())),
                          std::as_bytes(std::span(line.data(), line.size())));
  EXPECT_TRUE(sealed);
  return {line + "\n" + std::string(reinterpret_cast<const char*>(sealed->data()), sealed->size())};
}

TEST(BackupEncryptedTest, WrongPassphraseAndDamageAreTold) {
  const SecretBuffer right("right passphrase");
  const SecretBuffer wrong("wrong passphrase");
  const std::string file = hand_sealed("right passphrase", 8192).bytes;
  ASSERT_EQ(error_of(file, &right), "ok");
  auto refused = read_backup(file, &wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::WrongPassword);

  auto changed = [&](std::string_view from, std::string_view to) {
    std::string copy = file;
    const auto at = copy.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    copy.replace(at, from.size(), to);
    return copy;
  };
  std::string body_byte = file;
  body_byte.back() = static_cast<char>(body_byte.back() ^ 1);
  const std::string salt = base64_encode(std::vector<std::uint8_t>(16, 3));
  const std::string nonce = base64_encode(std::vector<std::uint8_t>(24, 5));
  const std::string other_salt = base64_encode(std::vector<std::uint8_t>(16, 4));
  const std::string other_nonce = base64_encode(std::vector<std::uint8_t>(24, 6));
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"a body byte", body_byte, kDamaged},
      {"the nonce", changed(nonce, other_nonce), kDamaged},
      {"createdAt", changed("\"createdAt\":1", "\"createdAt\":2"), kDamaged},
      {"the salt", changed(salt, other_salt), "wrong password"},
      {"a cost within its range", changed("\"mCostKib\":8192", "\"mCostKib\":8193"), "wrong password"},
      {"a body shorter than the tag", file.substr(0, file.find('\n') + 5), kDamaged},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes, &right), c.expected) << c.name;
}

TEST(BackupEncryptedTest, PassphrasesAreCountedInCharacters) {
  BackupPayload payload;
  const SecretBuffer seven("1234567");
  const SecretBuffer four_wide("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91");
  const SecretBuffer eight_wide("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  const SecretBuffer empty;
  for (const SecretBuffer* refused : {&seven, &four_wide, &empty}) {
    auto written = write_backup(payload, BackupWriteOptions{{}, refused, 1, false});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), std::string(backup_text::kShortPassphrase));
  }
  auto written = write_backup(payload, BackupWriteOptions{{BackupCategory::Credentials}, &eight_wide, 1, false});
  ASSERT_TRUE(written) << written.error().message();
  auto read = read_backup(*written, &eight_wide);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->header.encrypted);
  EXPECT_FALSE(read->header.secrets_included);  // no credential in the payload
  EXPECT_FALSE(read->header.note);
  EXPECT_FALSE(read->header.body_sha256);
}

// The bytes of one encrypted file with a known salt and nonce: a change to
// the header's form, the key derivation or the cipher shows here.
TEST(BackupEncryptedTest, GoldenFile) {
  SealRandom random;
  for (std::size_t i = 0; i < random.salt.size(); ++i) random.salt[i] = std::byte(i);
  for (std::size_t i = 0; i < random.nonce.size(); ++i) random.nonce[i] = std::byte(0xA0 + i);
  BackupPayload payload;
  Clip clip;
  clip.id = *Uuid::parse("0b6d1c5e-2f3a-4b7c-9d8e-1f2a3b4c5d6e");
  clip.text = "uptime";
  payload.clips.push_back(clip);
  const SecretBuffer passphrase("golden passphrase");
  auto written = write_backup(payload, BackupWriteOptions{{BackupCategory::Clips}, &passphrase, 1700000000000, true},
                              random);
  ASSERT_TRUE(written);
  const std::string line = written->substr(0, written->find('\n'));
  EXPECT_EQ(line.substr(0, line.find("\"appVersion\"")), R"({"format":"qor-backup","version":3,"createdAt":1700000000000,)");
  EXPECT_NE(line.find(R"("encrypted":true,"secretsIncluded":false,"categories":["clips"],"automatic":true,)"
                      R"("kdf":{"algorithm":"argon2id","mCostKib":65536,"tCost":3,"pCost":1,)"
                      R"("salt":"AAECAwQFBgcICQoLDA0ODw==","check":")"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("cipher":{"algorithm":"xchacha20poly1305","nonce":"oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3"}})"),
            std::string::npos)
      << line;
  // The check value depends on the passphrase, salt and costs only; the
  // ciphertext before its tag on the key and nonce only (the tag also
  // covers the header line, whose version text changes with releases).
  const auto check_at = line.find(R"("check":")") + 9;
  EXPECT_EQ(line.substr(check_at, 44), "QbC0qR01MfOcg+SvZ6dmTbCskpEfyeDXrj7qCX8sCNc=");
  const std::string body = written->substr(written->find('\n') + 1);
  ASSERT_EQ(body.size(), json::to_json(payload).size() + 16);
  EXPECT_EQ(sha256_hex(body.substr(0, body.size() - 16)),
            "0f84ad41aecf7bbe4b7bd9a21cf91b1ef4612a0ad6226f3995c43537fbe9cde3");
  auto read = read_backup(*written, &passphrase);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->payload.clips.size(), 1u);
  EXPECT_EQ(read->payload.clips[0].text, "uptime");
}

TEST(BackupNamesTest, ScheduledNames) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"qor-backup-20250307-140509.qor", true},  {"qor-backup-20250307-140509.QOR", false},
      {"qor-backup-20250307-1405091.qor", false}, {"qor-backup-2025030a-140509.qor", false},
      {"QOR-backup-20250307-140509.qor", false},  {"qor-backup-20250307_140509.qor", false},
      {"qor-backup-99999999-999999.qor", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_backup_file_name(c.name), c.accepted) << c.name;
  EXPECT_EQ(scheduled_backup_name(1741356309999), "qor-backup-20250307-140509.qor");
}

TEST(BackupCountsTest, CountsText) {
  BackupCounts some;
  some.hosts = 1;
  some.groups = 2;
  some.settings = 1;
  BackupCounts hidden;
  hidden.key_deployments = 3;
  hidden.workspaces = 2;
  BackupCounts many;
  many.activity = 1;
  many.known_hosts = 2;
  EXPECT_EQ(backup_counts_text(some), "1 host, 2 groups, app settings");
  EXPECT_EQ(backup_counts_text(BackupCounts{}), "nothing");
  EXPECT_EQ(backup_counts_text(hidden), "nothing");
  EXPECT_EQ(backup_counts_text(many), "2 host keys, 1 activity entry");
}

}  // namespace
}  // namespace qor
