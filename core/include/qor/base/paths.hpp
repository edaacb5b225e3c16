#pragma once

// "/"-separated paths read by their text: what a spelling names, and
// whether that is a whole file system or a home folder. Deletes, moves and
// folder mirrors all ask the second question before they touch anything,
// each side's caller first resolving the links the text goes through.

#include <optional>
#include <string>
#include <string_view>

namespace qor {

// What a "/"-separated path names, by its text alone (no link is looked
// at): repeated and trailing "/" and every "." step go, and each ".." takes
// the step before it away. At the top of an absolute path ".." stays at
// the top; a relative path keeps the ".." it starts with. "/a/b/../.."
// gives "/", "a/../.." gives "..", "" and "./" give ".".
std::string lexical_path(std::string_view path);

// Where a path stands against its side's top level and home folder.
enum class PathReach {
  Inside,     // none of the below: an ordinary file or folder
  Top,        // the top level, the whole file system
  Home,       // the home folder itself
  HoldsHome,  // a folder above the home folder, which it holds
};

// `named` and `home` as lexical_path gives them. A relative `named` is
// taken from the home folder; without a known home only the top level and
// a relative "."/".." (the home, the folders above it) can be told.
PathReach path_reach(std::string_view named, std::optional<std::string_view> home);

}  // namespace qor
