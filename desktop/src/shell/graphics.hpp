#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor::desktop {

// How the webview renders: some Linux graphics stacks need WebKit's hardware
// paths turned off. Chosen at start-up, from QOR_GRAPHICS for one run or
// from "display.json" in the data folder for every run.
enum class GraphicsMode : std::uint8_t { Default, Compatible, Safe };
constexpr auto json_enum_names(GraphicsMode) {
  return std::array<std::string_view, 3>{"default", "compatible", "safe"};
}
// "Default", "Compatible", "Safe", as log lines name the modes.
std::string_view debug_name(GraphicsMode mode);

// "display.json".
struct DisplayFile {
  GraphicsMode linux_graphics = GraphicsMode::Default;
  static constexpr auto json_fields() {
    return json::record("DisplayFile", json::field("linuxGraphics", &DisplayFile::linux_graphics, json::defaulted));
  }
};

inline constexpr std::string_view kDisplayFileName = "display.json";

// The WebKit variables a mode sets, in the order they are checked.
inline constexpr std::array<const char*, 3> kGraphicsVariables = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE", "__NV_DISABLE_EXPLICIT_SYNC"};

// The graphics choice of this run, fixed at start-up.
struct GraphicsState {
  // Which of kGraphicsVariables were present at start (an empty value too).
  std::vector<std::string> external;
  // QOR_GRAPHICS exactly as set, when it named a mode.
  std::optional<std::string> env_override;
  GraphicsMode active = GraphicsMode::Default;
};

// "0", "default", "auto", "off" / "1", "compatible", "compat", "nodmabuf" /
// "2", "safe", "software", "nocompositing", after trimming white space and
// lower-casing ASCII letters; nullopt for anything else.
std::optional<GraphicsMode> parse_graphics_mode(std::string_view text);

// The mode saved in the data folder; "default" when the file is missing,
// unreadable or malformed.
GraphicsMode read_display_file(const std::filesystem::path& data_dir);

// Reads QOR_GRAPHICS, the display file and the WebKit variables through
// `getenv`.
using EnvLookup = std::function<const char*(const char*)>;
GraphicsState resolve_graphics_state(const std::filesystem::path& data_dir, const EnvLookup& getenv);

// Sets the variables the mode asks for before the webview starts: "compatible"
// turns off the DMA-BUF renderer, "safe" also compositing. A variable the
// user set already is left as it is.
void apply_graphics_mode(GraphicsMode mode);

// The GraphicsInfo reply: `saved` read afresh from the data folder ("default"
// when it is not known).
std::string graphics_info_json(const std::optional<std::filesystem::path>& data_dir, const GraphicsState& state);

// Saves `mode` in "display.json" for the next start (written to
// "display.json.tmp", then renamed over it) and answers the GraphicsInfo.
// Failures: "the data folder is not known", "could not save display.json: …".
tl::expected<std::string, std::string> save_graphics_mode(const std::optional<std::filesystem::path>& data_dir,
                                                          const GraphicsState& state, GraphicsMode mode);

}  // namespace qor::desktop

extern template struct qor::json::Codec<qor::desktop::GraphicsMode>;
extern template struct qor::json::Codec<qor::desktop::DisplayFile>;
