#include "qor/edit/temp_folder.hpp"

#include <cstdlib>

#include "qor/base/data_dir.hpp"

namespace qor {

std::optional<std::filesystem::path> user_temp_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / "Qorvane";
  }
  const std::filesystem::path home = expand_home("~");
  if (home == "~") return std::nullopt;
  return home / ".cache" / "Qorvane";
}

}  // namespace qor
