// The clip records' JSON forms and the decision whether a copy becomes a
// recent clip.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/session/clips.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor {
namespace {

TEST(ClipRecord, WritesEveryKeyInOrderWithNulls) {
  Clip clip;
  clip.id = *Uuid::parse("6f1c0d4e-8f53-4c4e-9a57-0b7e7d3f6a11");
  clip.text = "ls";
  clip.source = ClipSource::External;
  clip.sort_order = -3;
  clip.created_at = 1700000000000;
  clip.updated_at = 1700000000001;
  EXPECT_EQ(json::to_json(clip),
            R"({"id":"6f1c0d4e-8f53-4c4e-9a57-0b7e7d3f6a11","hostId":null,"text":"ls","label":null,)"
            R"("pinned":false,"runOnSend":false,"source":"external","sortOrder":-3,)"
            R"("createdAt":1700000000000,"updatedAt":1700000000001})");
  auto back = json::from_text<Clip>(json::to_json(clip));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, clip);
}

TEST(ClipRecord, InputReadsOptionalScopeAndLabelAndRequiresTheFlags) {
  auto global = json::from_text<ClipInput>(R"({"text":"df -h","pinned":true,"runOnSend":false})");
  ASSERT_TRUE(global.has_value());
  EXPECT_EQ(global->host_id, std::nullopt);
  EXPECT_EQ(global->label, std::nullopt);
  EXPECT_TRUE(global->pinned);

  auto positional = json::from_text<ClipInput>(R"([null,"x","l",false,true])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->label, "l");
  EXPECT_TRUE(positional->run_on_send);

  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"text":"x","runOnSend":false})", "missing field `pinned`"},
      {R"({"text":"x","pinned":1,"runOnSend":false})", "invalid type"},
      {R"([null,"x",null,false])", "invalid length 4"},
      {R"("text")", "invalid type"},
  };
  for (const auto& [text, start] : refused) {
    SCOPED_TRACE(text);
    auto read = json::from_text<ClipInput>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text().find(start), std::string::npos) << read.error().text();
  }
}

TEST(ClipCapture, SettingsAndTextDecide) {
  struct Case {
    bool paused;
    bool terminal;
    bool external;
    std::uint32_t max_chars;
    ClipSource source;
    std::string text;
    std::optional<std::string> captured;
  };
  const std::string e4 = "\u00e9\u00e9\u00e9\u00e9";  // four characters, eight bytes
  const std::vector<Case> cases{
      {false, true, true, 100, ClipSource::Terminal, "ls -la\r\n", "ls -la"},
      {false, true, true, 100, ClipSource::Terminal, "\r\n  a\nb  \n\r", "\r\n  a\nb  "},
      {true, true, true, 100, ClipSource::Manual, "ls", std::nullopt},
      {false, false, true, 100, ClipSource::Terminal, "ls", std::nullopt},
      {false, false, true, 100, ClipSource::External, "ls", "ls"},
      {false, true, false, 100, ClipSource::External, "ls", std::nullopt},
      {false, false, false, 100, ClipSource::Manual, "ls", "ls"},
      {false, true, true, 100, ClipSource::Terminal, "\r\n\r\n", std::nullopt},
      {false, true, true, 100, ClipSource::Terminal, " \t\u3000\n", std::nullopt},
      {false, true, true, 4, ClipSource::Terminal, e4, e4},
      {false, true, true, 4, ClipSource::Terminal, e4 + "\r\n", e4},
      {false, true, true, 3, ClipSource::Terminal, e4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AppSettings settings;
    settings.clips_paused = c.paused;
    settings.clips_capture_terminal = c.terminal;
    settings.clips_capture_external = c.external;
    settings.clips_max_chars = c.max_chars;
    EXPECT_EQ(clip_capture_text(settings, c.source, c.text), c.captured);
  }
}

TEST(ClipCapture, APrivateKeyIsNeverCapturedFromAnySource) {
  const std::string body = "\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n";
  const std::vector<std::string> keys{
      "-----BEGIN OPENSSH PRIVATE KEY-----" + body + "-----END OPENSSH PRIVATE KEY-----\n",
      "-----BEGIN RSA PRIVATE KEY-----" + body + "-----END RSA PRIVATE KEY-----",
      "-----BEGIN EC PRIVATE KEY-----" + body + "-----END EC PRIVATE KEY-----",
      "-----BEGIN DSA PRIVATE KEY-----" + body + "-----END DSA PRIVATE KEY-----",
      "-----BEGIN PRIVATE KEY-----" + body + "-----END PRIVATE KEY-----",
      "-----BEGIN ENCRYPTED PRIVATE KEY-----" + body + "-----END ENCRYPTED PRIVATE KEY-----",
      "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----" + body + "---- END SSH2 ENCRYPTED PRIVATE KEY ----",
      "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: me\nPublic-Lines: 2\n",
      "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: aes256-cbc\n",
      // Inside other text, and only the start of the block copied.
      "here is my key:\n-----BEGIN OPENSSH PRIVATE KEY-----" + body,
  };
  AppSettings settings;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(holds_private_key(key));
    for (ClipSource source : {ClipSource::External, ClipSource::Terminal, ClipSource::Manual}) {
      EXPECT_EQ(clip_capture_text(settings, source, key), std::nullopt);
    }
  }
  // Public keys, certificates and talk about keys are ordinary copies.
  const std::vector<std::string> ordinary{
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDf1 me@host",
      "-----BEGIN PUBLIC KEY-----" + body + "-----END PUBLIC KEY-----",
      "-----BEGIN CERTIFICATE-----" + body + "-----END CERTIFICATE-----",
      "grep 'BEGIN OPENSSH PRIVATE KEY' ~/.ssh/id_ed25519",
      "-----BEGIN rsa private key-----",
  };
  for (const std::string& text : ordinary) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(holds_private_key(text));
    EXPECT_EQ(clip_capture_text(settings, ClipSource::External, text), text);
  }
}

TEST(ClipCapture, KeepsAtLeastOneRecentClip) {
  AppSettings settings;
  EXPECT_EQ(clip_keep_count(settings), 50u);
  settings.clips_recent_limit = 0;
  EXPECT_EQ(clip_keep_count(settings), 1u);
  settings.clips_recent_limit = 7;
  EXPECT_EQ(clip_keep_count(settings), 7u);
}

TEST(ClipSourceText, StoredTextsReadLeniently) {
  EXPECT_EQ(clip_source_from_text("terminal"), ClipSource::Terminal);
  EXPECT_EQ(clip_source_from_text("external"), ClipSource::External);
  EXPECT_EQ(clip_source_from_text("manual"), ClipSource::Manual);
  EXPECT_EQ(clip_source_from_text("Terminal"), ClipSource::Manual);
  EXPECT_EQ(clip_source_from_text(""), ClipSource::Manual);
  for (ClipSource source : {ClipSource::Manual, ClipSource::Terminal, ClipSource::External}) {
    EXPECT_EQ(clip_source_from_text(clip_source_text(source)), source);
  }
}

}  // namespace
}  // namespace qor
