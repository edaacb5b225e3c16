#pragma once

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class CursorStyle : std::uint8_t { Block, Bar, Underline };
constexpr auto json_enum_names(CursorStyle) { return std::array<std::string_view, 3>{"block", "bar", "underline"}; }

// The highlight sets a profile applies when its JSON names none.
std::vector<std::string> default_highlight_sets();

// The 16 colours of the built-in profile: black, red, green, yellow, blue,
// magenta, cyan, white, then their bright forms.
inline constexpr std::array<std::string_view, 16> kDefaultPalette{
    "#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
    "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff"};

// The appearance of a terminal. The engine stores and hands out profiles
// without interpreting the appearance values; the interface applies them.
struct TerminalProfile {
  Uuid id;
  std::string name;
  std::string font_family;
  float font_size = 0;
  float line_height = 0;
  std::string foreground;
  std::string background;
  std::string cursor_color;
  std::string selection_color;
  std::vector<std::string> palette;
  CursorStyle cursor_style = CursorStyle::Block;
  bool cursor_blink = false;
  std::uint32_t scrollback = 0;
  bool is_default = false;
  std::vector<std::string> highlight_sets = default_highlight_sets();

  friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;

  static constexpr auto json_fields() {
    using P = TerminalProfile;
    return json::record("TerminalProfile", json::field("id", &P::id), json::field("name", &P::name),
                        json::field("fontFamily", &P::font_family), json::field("fontSize", &P::font_size),
                        json::field("lineHeight", &P::line_height), json::field("foreground", &P::foreground),
                        json::field("background", &P::background), json::field("cursorColor", &P::cursor_color),
                        json::field("selectionColor", &P::selection_color), json::field("palette", &P::palette),
                        json::field("cursorStyle", &P::cursor_style), json::field("cursorBlink", &P::cursor_blink),
                        json::field("scrollback", &P::scrollback), json::field("isDefault", &P::is_default),
                        json::field("highlightSets", &P::highlight_sets, json::defaulted));
  }
};

// The built-in profile, with a fresh random id on every call: what a store
// that holds no profile at all starts with.
TerminalProfile default_terminal_profile();

// The rules a profile meets before it is stored, in order: a name (as for
// every display name), exactly 16 palette colours, a font size from 6 to 48,
// and a line height that can be written back as a JSON number.
tl::expected<void, CoreError> validate_profile(const TerminalProfile& profile);

}  // namespace qor

extern template struct qor::json::Codec<qor::TerminalProfile>;
