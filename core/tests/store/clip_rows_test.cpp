#include <string>
#include <vector>

#include "qor/session/clip_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

class ClipStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = open_store(key_);
    ASSERT_NE(store_, nullptr);
  }

  Clip capture(std::string_view text, const std::optional<Uuid>& host, std::uint32_t keep = 50,
               ClipSource source = ClipSource::Terminal) {
    auto clip = capture_clip(*store_, text, host, source, keep);
    EXPECT_TRUE(clip.has_value()) << (clip ? "" : clip.error().message());
    return clip ? *clip : Clip{};
  }

  Clip save(const std::optional<Uuid>& id, ClipInput input) {
    auto clip = save_clip(*store_, id, input);
    EXPECT_TRUE(clip.has_value()) << (clip ? "" : clip.error().message());
    return clip ? *clip : Clip{};
  }

  Clip pin(const Clip& clip) {
    ClipInput input{clip.host_id, clip.text, clip.label, true, clip.run_on_send};
    return save(clip.id, input);
  }

  // Texts of a scope's listing, top first.
  std::vector<std::string> texts(const std::optional<Uuid>& host) {
    auto clips = list_clips(*store_, host);
    EXPECT_TRUE(clips.has_value());
    std::vector<std::string> out;
    if (clips) {
      for (const Clip& clip : *clips) out.push_back(clip.text);
    }
    return out;
  }

  std::shared_ptr<Store> store_;
  const Uuid host_ = Uuid::v4();
  const Uuid other_host_ = Uuid::v4();
};

TEST_F(ClipStoreTest, CaptureInsertsAnUnpinnedClipAndTheSameTextMovesToTheTop) {
  const Clip first = capture("ls -la", std::nullopt);
  EXPECT_EQ(first.id.version(), 4);
  EXPECT_EQ(first.host_id, std::nullopt);
  EXPECT_EQ(first.label, std::nullopt);
  EXPECT_FALSE(first.pinned);
  EXPECT_FALSE(first.run_on_send);
  EXPECT_EQ(first.source, ClipSource::Terminal);
  EXPECT_EQ(first.sort_order, 1);
  EXPECT_EQ(first.created_at, first.updated_at);

  capture("pwd", std::nullopt);
  const Clip again = capture("ls -la", std::nullopt, 50, ClipSource::External);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.sort_order, 3);
  EXPECT_EQ(again.source, ClipSource::Terminal);  // the stored source stays
  EXPECT_EQ(again.created_at, first.created_at);
  EXPECT_GE(again.updated_at, first.updated_at);
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"ls -la", "pwd"}));
}

TEST_F(ClipStoreTest, CaptureMatchesOnlyTheExactTextInTheSameScope) {
  const Clip global = capture("uptime", std::nullopt);
  const Clip on_host = capture("uptime", host_);
  const Clip on_other = capture("uptime", other_host_);
  const Clip cased = capture("Uptime", host_);
  EXPECT_NE(global.id, on_host.id);
  EXPECT_NE(on_host.id, on_other.id);
  EXPECT_NE(on_host.id, cased.id);
  EXPECT_EQ(on_host.host_id, host_);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"Uptime", "uptime", "uptime"}));
}

TEST_F(ClipStoreTest, CapturingAPinnedClipsTextMovesItAndCreatesNothing) {
  Clip pinned = pin(capture("df -h", std::nullopt));
  capture("free -m", std::nullopt);
  const Clip again = capture("df -h", std::nullopt);
  EXPECT_EQ(again.id, pinned.id);
  EXPECT_TRUE(again.pinned);
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"df -h", "free -m"}));
}

TEST_F(ClipStoreTest, TrimKeepsTheNewestUnpinnedClipsOfTheScopeOnly) {
  struct Case {
    std::uint32_t keep;
    std::vector<std::string> global_after;
  };
  const std::vector<Case> cases{
      {3, {"e", "d", "c", "p2", "p1"}},
      {0, {"e", "p2", "p1"}},
      {1, {"e", "p2", "p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    ASSERT_TRUE(clear_recent_clips(*store_, std::nullopt).has_value());
    ASSERT_TRUE(clear_recent_clips(*store_, host_).has_value());
    pin(capture("p1", std::nullopt));
    pin(capture("p2", std::nullopt));
    capture("h1", host_);
    capture("h2", host_);
    for (const char* text : {"a", "b", "c", "d"}) capture(text, std::nullopt);
    capture("e", std::nullopt, c.keep);
    auto listed = texts(std::nullopt);
    // The pinned clips are the oldest: counted, they would be the first to go.
    EXPECT_EQ(listed, c.global_after);
    // The host's scope is untouched by a global trim.
    EXPECT_EQ(list_clips(*store_, host_)->size(), c.global_after.size() + 2);
  }
}

TEST_F(ClipStoreTest, TrimInAHostScopeNeverRemovesGlobalClips) {
  capture("g1", std::nullopt);
  capture("g2", std::nullopt);
  capture("h1", host_);
  capture("h2", host_, 1);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"h2", "g2", "g1"}));
}

TEST_F(ClipStoreTest, ListWithoutHostHasOnlyGlobalClipsAndWithHostInterleaves) {
  capture("g1", std::nullopt);
  capture("h1", host_);
  capture("o1", other_host_);
  capture("g2", std::nullopt);
  capture("h2", host_);
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"g2", "g1"}));
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"h2", "g2", "h1", "g1"}));
  EXPECT_EQ(texts(other_host_), (std::vector<std::string>{"g2", "o1", "g1"}));
}

TEST_F(ClipStoreTest, SaveTrimsTrailingLineBreaksAndLabels) {
  const Clip clip = save(std::nullopt, ClipInput{host_, "  echo hi  \r\n", std::string("  deploy "), false, true});
  EXPECT_EQ(clip.text, "  echo hi  ");
  EXPECT_EQ(clip.label, "deploy");
  EXPECT_EQ(clip.source, ClipSource::Manual);
  EXPECT_TRUE(clip.run_on_send);
  EXPECT_EQ(clip.host_id, host_);
  EXPECT_EQ(clip.id.version(), 4);
  EXPECT_EQ(clip.created_at, clip.updated_at);
  auto stored = get_clip(*store_, clip.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, clip);

  const Clip blank_label = save(std::nullopt, ClipInput{std::nullopt, "x", std::string("   "), false, false});
  EXPECT_EQ(blank_label.label, std::nullopt);
}

TEST_F(ClipStoreTest, SaveRefusesEmptyAndOverlongTexts) {
  struct Case {
    std::string text;
    const char* error;  // none: accepted
  };
  const std::vector<Case> cases{
      {"\n\n\n", "the entry is empty"},
      {"    ", "the entry is empty"},
      {"\r\n", "the entry is empty"},
      {"", "the entry is empty"},
      {" \t\u00a0\r\n", "the entry is empty"},
      {std::string(kClipMaxBytes, 'a'), nullptr},
      {std::string(kClipMaxBytes, 'a') + "\r\n", nullptr},
      {std::string(kClipMaxBytes + 1, 'a'), "the entry is too long"},
      // Bytes count, not characters: 131073 two-byte characters.
      {[] {
         std::string s;
         for (std::size_t i = 0; i < kClipMaxBytes / 2 + 1; ++i) s += "\u00e9";
         return s;
       }(),
       "the entry is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8));
    auto saved = save_clip(*store_, std::nullopt, ClipInput{std::nullopt, c.text, std::nullopt, false, false});
    if (c.error == nullptr) {
      EXPECT_TRUE(saved.has_value());
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().kind(), CoreError::Kind::InvalidInput);
      EXPECT_EQ(saved.error().detail(), c.error);
    }
  }
}

TEST_F(ClipStoreTest, EditingKeepsPlaceInTheSameScopeAndMovesToTheTopInAnother) {
  Clip moving = capture("a", host_);
  capture("b", std::nullopt);
  capture("c", std::nullopt);

  const Clip edited = save(moving.id, ClipInput{host_, "a2", std::nullopt, false, false});
  EXPECT_EQ(edited.sort_order, moving.sort_order);
  EXPECT_EQ(edited.source, ClipSource::Terminal);
  EXPECT_EQ(edited.created_at, moving.created_at);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"c", "b", "a2"}));

  const Clip to_global = save(moving.id, ClipInput{std::nullopt, "a2", std::nullopt, true, false});
  EXPECT_EQ(to_global.sort_order, 4);
  EXPECT_EQ(to_global.host_id, std::nullopt);
  EXPECT_EQ(to_global.source, ClipSource::Terminal);
  EXPECT_EQ(to_global.created_at, moving.created_at);
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"a2", "c", "b"}));
  EXPECT_EQ(*get_clip(*store_, moving.id), to_global);
}

TEST_F(ClipStoreTest, MissingClipsAreNotFound) {
  const Uuid missing = Uuid::v4();
  auto saved = save_clip(*store_, missing, ClipInput{std::nullopt, "x", std::nullopt, false, false});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(saved.error().detail(), "clip");
  auto deleted = delete_clip(*store_, missing);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind(), CoreError::Kind::NotFound);
  EXPECT_TRUE(texts(std::nullopt).empty());
}

TEST_F(ClipStoreTest, DeleteThenRestoreBringsBackTheSameClip) {
  Clip clip = save(std::nullopt, ClipInput{host_, "systemctl status", std::string("status"), true, true});
  capture("other", host_);
  auto removed = delete_clip(*store_, clip.id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, clip);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"other"}));
  ASSERT_TRUE(restore_clip(*store_, *removed).has_value());
  EXPECT_EQ(*get_clip(*store_, clip.id), clip);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"other", "systemctl status"}));
}

TEST_F(ClipStoreTest, RestoreOverAnExistingRowKeepsItsSourceAndCreationTime) {
  const Clip stored = capture("top", std::nullopt);
  Clip changed = stored;
  changed.text = "top -b";
  changed.source = ClipSource::Manual;
  changed.created_at = stored.created_at + 1000;
  changed.updated_at = stored.updated_at + 2000;
  changed.sort_order = 42;
  changed.pinned = true;
  ASSERT_TRUE(restore_clip(*store_, changed).has_value());
  Clip expected = changed;
  expected.source = ClipSource::Terminal;
  expected.created_at = stored.created_at;
  EXPECT_EQ(*get_clip(*store_, stored.id), expected);
}

TEST_F(ClipStoreTest, ReorderPutsTheListedClipsAboveEveryOther) {
  const Clip a = capture("a", std::nullopt);
  const Clip b = capture("b", host_);
  const Clip c = capture("c", std::nullopt);
  Clip top = c;
  top.id = Uuid::v4();
  top.text = "top";
  top.sort_order = 10;
  ASSERT_TRUE(restore_clip(*store_, top).has_value());
  ASSERT_TRUE(reorder_clips(*store_, {a.id, Uuid::v4(), b.id}).has_value());
  EXPECT_EQ(get_clip(*store_, a.id)->sort_order, 14);
  EXPECT_EQ(get_clip(*store_, b.id)->sort_order, 12);
  EXPECT_EQ(get_clip(*store_, c.id)->sort_order, c.sort_order);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"a", "b", "top", "c"}));
}

TEST_F(ClipStoreTest, ClearRecentRemovesOnlyUnpinnedClipsOfExactlyThatScope) {
  capture("g", std::nullopt);
  pin(capture("gp", std::nullopt));
  capture("h1", host_);
  capture("h2", host_);
  pin(capture("hp", host_));
  capture("o", other_host_);
  auto removed = clear_recent_clips(*store_, host_);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(texts(host_), (std::vector<std::string>{"hp", "gp", "g"}));
  EXPECT_EQ(texts(other_host_), (std::vector<std::string>{"o", "gp", "g"}));
  removed = clear_recent_clips(*store_, std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(texts(other_host_), (std::vector<std::string>{"o", "gp"}));
}

TEST_F(ClipStoreTest, RowsWrittenByOthersReadLeniently) {
  sql::Connection db = raw(key_);
  exec(db,
       "INSERT INTO clips (id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at) "
       "VALUES ('not-a-uuid',NULL,'t1',NULL,7,0,'Terminal',5,1,2)");
  exec(db,
       "INSERT INTO clips (id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at) "
       "VALUES ('6f1c0d4e-8f53-4c4e-9a57-0b7e7d3f6a11','not-a-host','t2','l',0,1,'external',6,3,4)");
  auto clips = list_clips(*store_, std::nullopt);
  ASSERT_TRUE(clips.has_value());
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ((*clips)[0].id, Uuid{});
  EXPECT_TRUE((*clips)[0].pinned);
  EXPECT_EQ((*clips)[0].source, ClipSource::Manual);
  EXPECT_EQ((*clips)[0].sort_order, 5);
  EXPECT_EQ((*clips)[0].created_at, 1);
  EXPECT_EQ((*clips)[0].updated_at, 2);

  auto other = get_clip(*store_, *Uuid::parse("6f1c0d4e-8f53-4c4e-9a57-0b7e7d3f6a11"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->host_id, std::nullopt);
  EXPECT_EQ(other->source, ClipSource::External);
  EXPECT_TRUE(other->run_on_send);
  EXPECT_EQ(other->label, "l");
}

}  // namespace
}  // namespace qor::store_test
