#pragma once

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/args.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor::desktop {

// One entry of a dialog's file-type list: "Text" with ["txt", "md"].
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr auto json_fields() {
    using F = DialogFilter;
    return json::record("DialogFilter", json::field("name", &F::name), json::field("extensions", &F::extensions));
  }
};

// What the page asks of a file dialog. `multiple` and `directory` matter
// only for opening; saving reads the title, the start and the filters.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  static constexpr auto json_fields() {
    using O = DialogOptions;
    return json::record("DialogOptions", json::field("title", &O::title, json::null_as_default),
                        json::field("defaultPath", &O::default_path, json::null_as_default),
                        json::field("filters", &O::filters, json::null_as_default),
                        json::field("multiple", &O::multiple, json::null_as_default),
                        json::field("directory", &O::directory, json::null_as_default));
  }
};

// The call's `options` object; missing or null means all defaults.
tl::expected<DialogOptions, std::string> read_dialog_options(const ArgReader& args);

// The shell patterns a filter stands for: "txt" gives "*.txt", a leading dot
// is dropped, "*" admits everything. Extensions holding a path separator
// or a pattern character of their own are left out.
std::vector<std::string> filter_patterns(const DialogFilter& filter);

// Where a dialog opens for `defaultPath`: a folder that exists opens as
// itself; any other path opens its parent folder with its last part as the
// name (a save dialog proposes it, an open dialog selects it).
struct DialogStart {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  friend bool operator==(const DialogStart&, const DialogStart&) = default;
};
DialogStart dialog_start(std::string_view default_path, bool is_folder);

// The reply of an open dialog: null when cancelled, the path, or a list of
// paths when several could be chosen.
std::string open_dialog_reply(const std::vector<std::string>& paths, bool multiple, bool cancelled);

}  // namespace qor::desktop

namespace qor::json {
extern template struct Codec<qor::desktop::DialogFilter>;
extern template struct Codec<qor::desktop::DialogOptions>;
}  // namespace qor::json
