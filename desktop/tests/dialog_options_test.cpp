#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog_options.hpp"
#include "qor/json/value.hpp"

namespace qor::desktop {
namespace {

tl::expected<DialogOptions, std::string> read(std::string_view args_json, std::string_view command = "plugin:dialog|open") {
  auto args = json::parse_request(args_json);
  EXPECT_TRUE(args.has_value()) << args_json;
  ArgReader reader(command, *args);
  return read_dialog_options(reader);
}

TEST(DialogOptionsTest, ReadsWhatThePagesPickersSend) {
  // A folder picker, a file picker with filters, a save dialog.
  auto folder = read(R"({"options":{"title":"Download to folder","multiple":false,"directory":true}})");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->title, "Download to folder");
  EXPECT_TRUE(folder->directory);
  EXPECT_FALSE(folder->multiple);
  EXPECT_TRUE(folder->filters.empty());

  auto file = read(R"({"options":{"title":"Choose a key","multiple":false,"directory":false,
                       "filters":[{"name":"Keys","extensions":["pem","key"]}]}})");
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(file->filters.size(), 1u);
  EXPECT_EQ(file->filters[0].name, "Keys");
  EXPECT_EQ(file->filters[0].extensions, (std::vector<std::string>{"pem", "key"}));

  // The page leaves out what it has no value for, as undefined or null.
  auto save = read(R"({"options":{"title":"Save","defaultPath":null,"filters":null}})", "plugin:dialog|save");
  ASSERT_TRUE(save) << save.error();
  EXPECT_FALSE(save->default_path.has_value());
  EXPECT_FALSE(save->directory);

  auto none = read("{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->title.has_value());
}

TEST(DialogOptionsTest, WrongShapesFailWithTheArgumentText) {
  struct Case {
    const char* args;
    const char* text;
  };
  for (const Case& c : {
           Case{R"({"options":{"directory":"yes"}})", "invalid args `options` for command `plugin:dialog|open`"},
           Case{R"({"options":{"filters":[{"name":"Text"}]}})", "missing field `extensions`"},
           Case{R"({"options":"all"})", "invalid args `options` for command `plugin:dialog|open`"},
       }) {
    auto got = read(c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_NE(got.error().find(c.text), std::string::npos) << c.args << " gave " << got.error();
  }
}

TEST(DialogOptionsTest, FilterPatterns) {
  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> patterns;
  };
  for (const Case& c : {
           Case{{"txt", "md"}, {"*.txt", "*.md"}},
           Case{{".log"}, {"*.log"}},
           Case{{"*"}, {"*"}},
           // Nothing that would reach outside a plain extension.
           Case{{"", "a/b", "x*", "[ab]"}, {}},
       }) {
    EXPECT_EQ(filter_patterns({"F", c.extensions}), c.patterns);
  }
}

TEST(DialogOptionsTest, WhereTheDialogStarts) {
  struct Case {
    const char* path;
    bool is_folder;
    DialogStart start;
  };
  for (const Case& c : {
           Case{"", false, {}},
           Case{"/home/ops", true, {"/home/ops", std::nullopt}},
           Case{"/home/ops/notes.txt", false, {"/home/ops", "notes.txt"}},
           Case{"/notes.txt", false, {"/", "notes.txt"}},
           Case{"notes.txt", false, {std::nullopt, "notes.txt"}},
           Case{"/home/ops/new/", false, {"/home/ops", "new"}},
       }) {
    EXPECT_EQ(dialog_start(c.path, c.is_folder), c.start) << c.path;
  }
}

TEST(DialogOptionsTest, OpenReplies) {
  EXPECT_EQ(open_dialog_reply({}, false, true), "null");
  EXPECT_EQ(open_dialog_reply({"/a"}, false, true), "null");
  EXPECT_EQ(open_dialog_reply({"/tmp/it's \"x\""}, false, false), R"("/tmp/it's \"x\"")");
  EXPECT_EQ(open_dialog_reply({"/a", "/b"}, true, false), R"(["/a","/b"])");
}

}  // namespace
}  // namespace qor::desktop
