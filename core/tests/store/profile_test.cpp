#include <cmath>
#include <limits>

#include "qor/json/value.hpp"
#include "qor/session/profile_deletion.hpp"
#include "qor/store/profile_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

TerminalProfile named(std::string name, bool is_default = false) {
  TerminalProfile profile = default_terminal_profile();
  profile.name = std::move(name);
  profile.is_default = is_default;
  return profile;
}

class ProfileTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = open_store(key_);
    ASSERT_NE(store_, nullptr);
  }

  std::vector<TerminalProfile> list() {
    auto profiles = list_profiles(*store_);
    EXPECT_TRUE(profiles.has_value()) << (profiles ? "" : profiles.error().message());
    return profiles ? *profiles : std::vector<TerminalProfile>{};
  }

  std::shared_ptr<Store> store_;
};

TEST(DefaultProfile, HasTheBuiltInValuesAndAFreshId) {
  TerminalProfile a = default_terminal_profile();
  TerminalProfile b = default_terminal_profile();
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.version(), 4);
  b.id = a.id;
  EXPECT_EQ(a, b);
  EXPECT_EQ(json::to_json(a),
            R"({"id":")" + a.id.to_string() +
                R"(","name":"Default","fontFamily":"Cascadia Mono, Consolas, 'DejaVu Sans Mono', monospace",)"
                R"("fontSize":14.0,"lineHeight":1.0,"foreground":"#e6e6e6","background":"#000000",)"
                R"("cursorColor":"#e6e6e6","selectionColor":"#3a5a8c","palette":["#000000","#cd3131","#0dbc79",)"
                R"("#e5e510","#2472c8","#bc3fbc","#11a8cd","#e5e5e5","#666666","#f14c4c","#23d18b","#f5f543",)"
                R"("#3b8eea","#d670d6","#29b8db","#ffffff"],"cursorStyle":"block","cursorBlink":true,)"
                R"("scrollback":10000,"isDefault":true,"highlightSets":["builtin:errors","builtin:success",)"
                R"("builtin:network","builtin:urls","builtin:timestamps"]})");
}

TEST(ProfileJson, ReadsByItsDeclaredKeys) {
  const TerminalProfile base = default_terminal_profile();
  std::string text = json::to_json(base);
  auto without = [&](std::string_view key) {
    auto value = json::parse(text);
    auto& members = value->as_object();
    std::erase_if(members, [&](const json::Value::Member& m) { return m.key == key; });
    return json::to_string(*value);
  };
  auto read = [](std::string_view t) { return json::from_text<TerminalProfile>(t); };

  auto missing_sets = read(without("highlightSets"));
  ASSERT_TRUE(missing_sets.has_value());
  EXPECT_EQ(missing_sets->highlight_sets, default_highlight_sets());

  auto missing_scrollback = read(without("scrollback"));
  ASSERT_FALSE(missing_scrollback.has_value());
  EXPECT_EQ(missing_scrollback.error().message(), "missing field `scrollback`");

  std::string empty_sets = text;
  empty_sets.replace(empty_sets.find("[\"builtin:errors"), std::string::npos, "[]}");
  auto empty = read(empty_sets);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->highlight_sets.empty());

  // The 14-value array form takes the default highlight sets.
  auto value = json::parse(without("highlightSets"));
  json::Value::Array values;
  for (auto& member : value->as_object()) values.push_back(member.value);
  auto array = read(json::to_string(json::Value(values)));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, base);
}

TEST_F(ProfileTest, NewStoreHoldsTheBuiltInDefault) {
  auto profiles = list();
  ASSERT_EQ(profiles.size(), 1u);
  TerminalProfile expected = default_terminal_profile();
  expected.id = profiles[0].id;
  EXPECT_EQ(profiles[0], expected);
}

TEST_F(ProfileTest, SaveRulesRunInOrderBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string name;
    std::size_t palette;
    float font_size;
    float line_height;
    const char* error;  // null: accepted
  };
  std::string two_byte_200;
  for (int i = 0; i < 200; ++i) two_byte_200 += "\xc3\xa9";
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"blank name", " \t ", 16, 14, 1, "a name is required"},
      {"blank name wins over the palette", "  ", 15, 14, 1, "a name is required"},
      {"200 two-byte characters", two_byte_200, 16, 14, 1, nullptr},
      {"201 characters", std::string(201, 'a'), 16, 14, 1, "the name is too long (200 characters max)"},
      {"blanks around 200 characters", "  " + std::string(200, 'a') + "  ", 16, 14, 1, nullptr},
      {"15 colours", "p", 15, 99, 1, "a palette needs exactly 16 colours"},
      {"17 colours", "p", 17, 14, 1, "a palette needs exactly 16 colours"},
      {"font 6", "p", 16, 6, 1, nullptr},
      {"font 48", "p", 16, 48, 1, nullptr},
      {"font 5.99", "p", 16, 5.99F, 1, "font size must be between 6 and 48"},
      {"font 48.01", "p", 16, 48.01F, 1, "font size must be between 6 and 48"},
      {"font NaN", "p", 16, std::nanf(""), 1, "font size must be between 6 and 48"},
      {"infinite line height", "p", 16, 14, inf, "the line height must be a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalProfile profile = named(c.name);
    profile.palette.resize(c.palette, "");
    profile.font_size = c.font_size;
    profile.line_height = c.line_height;
    auto saved = save_profile(*store_, profile);
    if (c.error == nullptr) {
      ASSERT_TRUE(saved.has_value()) << saved.error().message();
      EXPECT_EQ(*saved, profile);
      auto read = get_profile(*store_, profile.id);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->name, c.name) << "the name is stored untrimmed";
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().kind(), CoreError::Kind::InvalidInput);
      EXPECT_EQ(saved.error().message(), c.error);
      EXPECT_FALSE(get_profile(*store_, profile.id).has_value()) << "nothing was written";
    }
  }
}

TEST_F(ProfileTest, SavingADefaultMovesTheMark) {
  const TerminalProfile first = list().at(0);
  TerminalProfile second = named("Second", true);
  ASSERT_TRUE(save_profile(*store_, second));

  auto profiles = list();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].id, second.id);
  EXPECT_FALSE(profiles[1].is_default);
  auto db = raw(key_);
  EXPECT_EQ(query_texts(db, "SELECT id FROM profiles WHERE is_default=1"),
            std::vector<std::string>{second.id.to_string()});
  auto former = get_profile(*store_, first.id);
  ASSERT_TRUE(former.has_value());
  EXPECT_FALSE(former->is_default) << "the JSON agrees with the column";

  // A profile saved without the mark leaves the others alone.
  ASSERT_TRUE(save_profile(*store_, named("Third")));
  EXPECT_EQ(query_texts(db, "SELECT id FROM profiles WHERE is_default=1"),
            std::vector<std::string>{second.id.to_string()});
  // Saving an existing id replaces it.
  second.font_size = 20;
  ASSERT_TRUE(save_profile(*store_, second));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM profiles"), 3);
  EXPECT_EQ(get_profile(*store_, second.id)->font_size, 20.0F);
}

TEST_F(ProfileTest, DeletingClearsReferencesButNeverTheDefault) {
  const TerminalProfile builtin = list().at(0);
  auto refused = delete_profile(*store_, builtin.id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the default profile cannot be deleted");
  EXPECT_EQ(list().size(), 1u);

  TerminalProfile other = named("Other");
  ASSERT_TRUE(save_profile(*store_, other));
  const std::string id = other.id.to_string();
  auto db = raw(key_);
  exec(db, "INSERT INTO groups (id,name,profile_id) VALUES ('g1','G','" + id + "')");
  exec(db, "INSERT INTO hosts (id,name,address,profile_id,created_at,updated_at) VALUES ('h1','H','a','" + id +
               "',0,0)");
  exec(db, "INSERT INTO hosts (id,name,address,profile_id,created_at,updated_at) VALUES ('h2','H','a','keep',0,0)");

  ASSERT_TRUE(delete_profile(*store_, other.id));
  EXPECT_EQ(query_texts(db, "SELECT profile_id FROM groups"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(query_texts(db, "SELECT profile_id FROM hosts ORDER BY id"), (std::vector<std::string>{"NULL", "keep"}));
  auto again = delete_profile(*store_, other.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(again.error().message(), "not found: profile " + id);
}

// One damaged row must not lock the user out: listing skips it, and a store
// whose only (default) profile is damaged opens with a new default.
TEST_F(ProfileTest, UnreadableRowsAreSkipped) {
  const TerminalProfile builtin = list().at(0);
  TerminalProfile extra = named("Extra");
  ASSERT_TRUE(save_profile(*store_, extra));
  const std::string broken = builtin.id.to_string();
  {
    auto db = raw(key_);
    exec(db, "UPDATE profiles SET data='{\"id\":' WHERE id='" + broken + "'");
  }
  auto profiles = list();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].id, extra.id);
  auto read = get_profile(*store_, builtin.id);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(read.error().message().rfind("serialisation: ", 0), 0u) << read.error().message();

  // Only the broken default left: opening adds a readable default and the
  // broken row loses its mark.
  auto db = raw(key_);
  exec(db, "DELETE FROM profiles WHERE id='" + extra.id.to_string() + "'");
  store_.reset();
  store_ = open_store(key_);
  ASSERT_NE(store_, nullptr);
  profiles = list();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "Default");
  EXPECT_NE(profiles[0].id, builtin.id);
  EXPECT_EQ(query_texts(db, "SELECT id FROM profiles WHERE is_default=1"),
            std::vector<std::string>{profiles[0].id.to_string()});
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM profiles"), 2);
}

}  // namespace
}  // namespace qor::store_test
