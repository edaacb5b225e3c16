#include "shell/graphics.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-graphics");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }
  const std::filesystem::path& data() const { return dir_->path(); }
  void write_display(std::string_view text) { ASSERT_TRUE(test::write_file(data() / "display.json", text)); }

  std::optional<test::TempDir> dir_;
};

TEST(GraphicsModeTest, NamesAndAliases) {
  const std::pair<std::string_view, std::optional<GraphicsMode>> cases[] = {
      {"0", GraphicsMode::Default},
      {"default", GraphicsMode::Default},
      {"AUTO", GraphicsMode::Default},
      {"off", GraphicsMode::Default},
      {"1", GraphicsMode::Compatible},
      {"Compat", GraphicsMode::Compatible},
      {"nodmabuf", GraphicsMode::Compatible},
      {" Safe ", GraphicsMode::Safe},
      {"\tsoftware\n", GraphicsMode::Safe},
      {"nocompositing", GraphicsMode::Safe},
      {"2", GraphicsMode::Safe},
      {"3", std::nullopt},
      {"", std::nullopt},
      {"safe mode", std::nullopt},
      {"\xc2\xa0safe\xe3\x80\x80", GraphicsMode::Safe},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_graphics_mode(text), mode) << text;
}

TEST_F(GraphicsTest, DisplayFileReadsAsDefaultUnlessWellFormed) {
  EXPECT_EQ(read_display_file(data()), GraphicsMode::Default);  // missing
  const std::pair<std::string_view, GraphicsMode> cases[] = {
      {R"({"linuxGraphics":"compatible","other":1})", GraphicsMode::Compatible},
      {R"({"linuxGraphics":{"safe":null}})", GraphicsMode::Safe},
      {R"(["safe"])", GraphicsMode::Safe},
      {"{}", GraphicsMode::Default},
      {R"({"linuxGraphics":"safe","linuxGraphics":"safe"})", GraphicsMode::Default},
      {R"({"linuxGraphics":"fast"})", GraphicsMode::Default},
      {R"({"linuxGraphics":"safe")", GraphicsMode::Default},
      {"", GraphicsMode::Default},
  };
  for (const auto& [text, mode] : cases) {
    write_display(text);
    EXPECT_EQ(read_display_file(data()), mode) << text;
  }
  std::filesystem::remove(data() / "display.json");
  std::filesystem::create_directory(data() / "display.json");
  EXPECT_EQ(read_display_file(data()), GraphicsMode::Default);
}

TEST_F(GraphicsTest, StartUpStateFromEnvironmentAndFile) {
  write_display(R"({"linuxGraphics":"compatible"})");
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  auto state =
      resolve_graphics_state(data(), env({{"QOR_GRAPHICS", " Safe "}, {"WEBKIT_DISABLE_COMPOSITING_MODE", ""}}));
  EXPECT_EQ(state.active, GraphicsMode::Safe);
  EXPECT_EQ(state.env_override, " Safe ");
  EXPECT_EQ(state.external, std::vector<std::string>{"WEBKIT_DISABLE_COMPOSITING_MODE"});

  for (std::string ignored : {"3", "", "\xff"}) {
    state = resolve_graphics_state(data(), env({{"QOR_GRAPHICS", ignored}}));
    EXPECT_EQ(state.active, GraphicsMode::Compatible) << ignored;
    EXPECT_EQ(state.env_override, std::nullopt) << ignored;
  }
  state = resolve_graphics_state(data(),
                                 env({{"__NV_DISABLE_EXPLICIT_SYNC", "1"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}));
  EXPECT_EQ(state.external, (std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "__NV_DISABLE_EXPLICIT_SYNC"}));
}

TEST_F(GraphicsTest, SavingWritesTheFileAndLeavesTheRunAlone) {
  const GraphicsState state{{}, std::string("1"), GraphicsMode::Compatible};
  auto info = save_graphics_mode(data(), state, GraphicsMode::Safe);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, R"({"supported":true,"saved":"safe","active":"compatible","envOverride":"1","external":[]})");
  EXPECT_EQ(test::read_file(data() / "display.json").value(), "{\n  \"linuxGraphics\": \"safe\"\n}");
  EXPECT_FALSE(std::filesystem::exists(data() / "display.json.tmp"));
  EXPECT_EQ(graphics_info_json(std::nullopt,
                               GraphicsState{{"WEBKIT_DISABLE_DMABUF_RENDERER"}, std::nullopt, GraphicsMode::Default}),
            R"({"supported":true,"saved":"default","active":"default","envOverride":null,)"
            R"("external":["WEBKIT_DISABLE_DMABUF_RENDERER"]})");
}

TEST_F(GraphicsTest, SavingFailuresKeepTheOldFile) {
  const GraphicsState state;
  auto unknown = save_graphics_mode(std::nullopt, state, GraphicsMode::Safe);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the data folder is not known");

  write_display(R"({"linuxGraphics":"compatible"})");
  // The temporary file cannot be written: a folder stands in its place.
  std::filesystem::create_directory(data() / "display.json.tmp");
  auto failed = save_graphics_mode(data(), state, GraphicsMode::Safe);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not save display.json: Is a directory");
  EXPECT_EQ(read_display_file(data()), GraphicsMode::Compatible);
}

}  // namespace
}  // namespace qor::desktop
