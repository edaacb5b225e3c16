// Clips through the whole request path against a real store: saving,
// capturing under the settings' switches and limits, deleting and restoring,
// clearing and ordering, with the change events each request sends.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/session/clips.hpp"

namespace qor::engine_test {
namespace {

class ClipMethods : public InventoryApiTest {
 protected:
  void SetUp() override {
    InventoryApiTest::SetUp();
    events_.emplace(core().events());
  }

  // A text member as it reads in an expectation: "null" for null.
  static std::string field(const json::Value& value, std::string_view key) {
    const json::Value* found = value.find(key);
    if (found == nullptr) return "<missing>";
    return found->is_null() ? "null" : std::string(found->as_string());
  }

  json::Value capture(std::string_view text, const std::optional<std::string>& host = std::nullopt,
                      std::string_view source = "terminal") {
    return ok(R"({"cmd":"captureClip","text":)" + quoted(text) + R"(,"hostId":)" + id_or_null(host) +
                  R"(,"source":")" + std::string(source) + R"("})",
              "clipCaptured");
  }
  json::Value save(const std::optional<std::string>& id, const std::string& input) {
    return ok(R"({"cmd":"saveClip","id":)" + id_or_null(id) + R"(,"input":)" + input + "}", "clip");
  }
  // Texts of a list, top first.
  std::vector<std::string> texts(const std::optional<std::string>& host) {
    json::Value list = ok(R"({"cmd":"listClips","hostId":)" + id_or_null(host) + "}", "clips");
    std::vector<std::string> out;
    if (list.is_null()) return out;
    for (const json::Value& clip : list.as_array()) out.push_back(field(clip, "text"));
    return out;
  }
  // The hostId of every clipsChanged event since the last call.
  std::vector<std::string> changed() {
    std::vector<std::string> scopes;
    for (const std::string& text : events_->drain_json(EventKind::ClipsChanged)) scopes.push_back(text);
    return scopes;
  }
  static std::string changed_event(const std::optional<std::string>& host) {
    return R"({"event":"clipsChanged","data":{"hostId":)" + id_or_null(host) + "}}";
  }

  std::optional<EventLog> events_;
  const std::string host_ = Uuid::v4().to_string();
};

TEST_F(ClipMethods, CaptureStripsLineBreaksAndTheSameTextMovesToTheTop) {
  const json::Value first = capture("ls -la\r\n");
  EXPECT_EQ(field(first, "text"), "ls -la");
  EXPECT_EQ(field(first, "source"), "terminal");
  EXPECT_EQ(json::to_json(*first.find("pinned")), "false");
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(std::nullopt)}));
  capture("pwd");
  const json::Value again = capture("ls -la");
  EXPECT_EQ(field(again, "id"), field(first, "id"));
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"ls -la", "pwd"}));
  // The same text elsewhere is another clip.
  const json::Value on_host = capture("ls -la", host_);
  EXPECT_NE(field(on_host, "id"), field(first, "id"));
  EXPECT_EQ(field(on_host, "hostId"), host_);
}

TEST_F(ClipMethods, SkippedCapturesReplyNullStoreNothingAndTellNobody) {
  struct Case {
    std::string settings;  // JSON of the settings changed first
    std::string text;
    std::string source;
    bool captured;
  };
  const std::string x16(16, 'x');
  const std::vector<Case> cases{
      {R"({"clipsPaused":true})", "a", "terminal", false},
      {R"({"clipsPaused":true})", "a", "manual", false},
      {R"({"clipsPaused":false,"clipsCaptureTerminal":false})", "a", "terminal", false},
      {R"({"clipsCaptureTerminal":false})", "b", "external", true},
      {R"({"clipsCaptureTerminal":false})", "c", "manual", true},
      {R"({"clipsCaptureTerminal":true,"clipsCaptureExternal":false})", "a", "external", false},
      {R"({"clipsCaptureTerminal":false})", "d", "manual", true},
      {"{}", "\r\n\r\n", "terminal", false},
      {"{}", " \t ", "terminal", false},
      {R"({"clipsMaxChars":16})", x16, "terminal", true},
      {R"({"clipsMaxChars":16})", x16 + "y", "terminal", false},
      {R"({"clipsMaxChars":16})", std::string(16, 'z') + "\r\n", "terminal", true},
      // Characters count, not bytes: 16 two-byte letters fit, 17 do not.
      {R"({"clipsMaxChars":16})", [] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += "\u00e9";
         return s;
       }(),
       "terminal", true},
      {R"({"clipsMaxChars":16})", [] {
         std::string s;
         for (int i = 0; i < 17; ++i) s += "\u00e9";
         return s;
       }(),
       "terminal", false},
      // A private key copied anywhere is never kept; an ordinary copy is.
      {"{}", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n-----END OPENSSH PRIVATE KEY-----\n",
       "external", false},
      {"{}", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0w\n-----END ENCRYPTED PRIVATE KEY-----",
       "terminal", false},
      {"{}", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", "external", false},
      {"{}", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDf1 me@host", "external", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.source + " " + c.text);
    ok(R"({"cmd":"updateSettings","settings":)" + c.settings + "}", "settings");
    changed();
    const std::size_t before = texts(std::nullopt).size();
    const json::Value reply = capture(c.text, std::nullopt, c.source);
    EXPECT_EQ(!reply.is_null(), c.captured);
    EXPECT_EQ(texts(std::nullopt).size(), before + (c.captured ? 1 : 0));
    EXPECT_EQ(changed().size(), c.captured ? 1u : 0u);
  }
}

TEST_F(ClipMethods, RecentLimitTrimsUnpinnedClipsOfTheScopeOnly) {
  ok(R"({"cmd":"updateSettings","settings":{"clipsRecentLimit":0}})", "settings");
  const std::string pinned_id = field(save(std::nullopt, R"({"text":"keep","pinned":true,"runOnSend":false})"), "id");
  capture("h1", host_);
  capture("g1");
  capture("g2");
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"g2", "keep"}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"g2", "h1", "keep"}));
  ok(R"({"cmd":"updateSettings","settings":{"clipsRecentLimit":2}})", "settings");
  capture("g3");
  capture("g4");
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"g4", "g3", "keep"}));
  EXPECT_FALSE(pinned_id.empty());
}

TEST_F(ClipMethods, SaveCreatesEditsAndMovesBetweenScopes) {
  const json::Value created =
      save(std::nullopt, R"({"hostId":)" + quoted(host_) + R"(,"text":"  uptime  \r\n","label":"   ","pinned":false,"runOnSend":true})");
  EXPECT_EQ(field(created, "text"), "  uptime  ");
  EXPECT_EQ(field(created, "label"), "null");
  EXPECT_EQ(field(created, "source"), "manual");
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(host_)}));
  const std::string id = field(created, "id");
  capture("other");

  const json::Value moved = save(id, R"({"text":"uptime","label":" load ","pinned":true,"runOnSend":false})");
  EXPECT_EQ(field(moved, "hostId"), "null");
  EXPECT_EQ(field(moved, "label"), "load");
  EXPECT_EQ(json::to_json(*moved.find("createdAt")), json::to_json(*created.find("createdAt")));
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"uptime", "other"}));
  changed();  // the capture's
  const json::Value same = save(id, R"({"text":"uptime -p","pinned":true,"runOnSend":false})");
  EXPECT_EQ(json::to_json(*same.find("sortOrder")), json::to_json(*moved.find("sortOrder")));
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(std::nullopt)}));

  save(id, R"({"hostId":)" + quoted(host_) + R"(,"text":"uptime -p","pinned":true,"runOnSend":false})");
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(host_), changed_event(std::nullopt)}));
}

TEST_F(ClipMethods, SaveRefusalsAndMissingClips) {
  struct Case {
    std::string command;
    std::string error;
  };
  const std::string missing = Uuid::v4().to_string();
  const std::vector<Case> cases{
      {R"({"cmd":"saveClip","id":null,"input":{"text":"\n\n\n","pinned":false,"runOnSend":false}})",
       R"({"code":"invalidInput","message":"the entry is empty"})"},
      {R"({"cmd":"saveClip","id":null,"input":{"text":")" + std::string(262145, 'a') +
           R"(","pinned":false,"runOnSend":false}})",
       R"({"code":"invalidInput","message":"the entry is too long"})"},
      {R"({"cmd":"saveClip","id":")" + missing + R"(","input":{"text":"x","pinned":false,"runOnSend":false}})",
       R"({"code":"notFound","message":"not found: clip"})"},
      {R"({"cmd":"deleteClip","id":")" + missing + R"("})", R"({"code":"notFound","message":"not found: clip"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    EXPECT_EQ(json::to_json(error(c.command)), c.error);
  }
  EXPECT_TRUE(changed().empty());
  EXPECT_TRUE(texts(std::nullopt).empty());
  save(std::nullopt, R"({"text":")" + std::string(262144, 'a') + R"(","pinned":false,"runOnSend":false})");
}

TEST_F(ClipMethods, RecordsAreReadStrictly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"cmd":"saveClip","id":null,"input":{"text":"x","runOnSend":false}})", "missing field `pinned`"},
      {R"({"cmd":"captureClip","text":"x","hostId":null,"source":"External"})", "unknown variant `External`, expected one of `manual`, `terminal`, `external`"},
      {R"({"cmd":"restoreClip","clip":{"id":")" + Uuid::v4().to_string() +
           R"(","text":"x","pinned":false,"runOnSend":false,"source":"manual","sortOrder":1.5,"createdAt":1,"updatedAt":1}})",
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [command, start] : cases) {
    SCOPED_TRACE(command);
    const ApiOutcome outcome = call(command);
    EXPECT_EQ(outcome.form, ApiOutcome::Form::DecodeFailure);
    EXPECT_NE(outcome.json.find(start), std::string::npos) << outcome.json;
  }
  EXPECT_TRUE(texts(std::nullopt).empty());
}

TEST_F(ClipMethods, DeleteThenRestoreGivesBackTheSameClip) {
  const json::Value clip = save(std::nullopt, R"({"hostId":)" + quoted(host_) +
                                                   R"(,"text":"systemctl status","label":"st","pinned":true,"runOnSend":true})");
  capture("newer", host_);
  changed();
  const json::Value removed = ok(R"({"cmd":"deleteClip","id":")" + field(clip, "id") + R"("})", "clip");
  EXPECT_EQ(json::to_json(removed), json::to_json(clip));
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(host_)}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"newer"}));
  const json::Value restored = ok(R"({"cmd":"restoreClip","clip":)" + json::to_json(removed) + "}", "clip");
  EXPECT_EQ(json::to_json(restored), json::to_json(clip));
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(host_)}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"newer", "systemctl status"}));
}

TEST_F(ClipMethods, ClearAndReorder) {
  const std::string a = field(capture("a", host_), "id");
  const std::string b = field(capture("b"), "id");
  capture("c", host_);
  save(std::nullopt, R"({"hostId":)" + quoted(host_) + R"(,"text":"pinned","pinned":true,"runOnSend":false})");
  changed();
  ok(R"({"cmd":"reorderClips","ids":[")" + a + R"(",")" + b + R"("]})", "unit");
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(std::nullopt)}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"a", "b", "pinned", "c"}));
  ok(R"({"cmd":"clearRecentClips","hostId":)" + quoted(host_) + "}", "unit");
  EXPECT_EQ(changed(), (std::vector<std::string>{changed_event(host_)}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"b", "pinned"}));
}

TEST_F(ClipMethods, EveryMethodNeedsTheVaultOpen) {
  ok(R"({"cmd":"vaultLock"})", "vaultStatus");
  const std::string id = Uuid::v4().to_string();
  for (const std::string& command : {
           std::string(R"({"cmd":"listClips","hostId":null})"),
           std::string(R"({"cmd":"captureClip","text":"x","hostId":null,"source":"terminal"})"),
           std::string(R"({"cmd":"saveClip","id":null,"input":{"text":"x","pinned":false,"runOnSend":false}})"),
           R"({"cmd":"deleteClip","id":")" + id + R"("})",
           std::string(R"({"cmd":"clearRecentClips","hostId":null})"),
           R"({"cmd":"reorderClips","ids":[")" + id + R"("]})",
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(json::to_json(error(command)), R"({"code":"locked","message":"the vault is locked"})");
  }
}

}  // namespace
}  // namespace qor::engine_test
