#include "qor/base/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/files.hpp"

namespace qor {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env("HOME")) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

tl::expected<std::filesystem::path, CoreError> resolve_data_dir() {
  std::filesystem::path dir;
  if (auto explicit_dir = env("QOR_DATA_DIR")) {
    dir = *explicit_dir;
  } else if (auto config = config_home()) {
    dir = *config / "Qorvane";
  } else {
    return tl::unexpected(CoreError::io("no per-user config directory"));
  }
  // It holds the vault, the database and the logs: private even when an
  // older version or the user made it readable to others.
  if (auto created = ensure_private_dir(dir); !created) return tl::unexpected(CoreError::io(created.error()));
  return dir;
}

std::filesystem::path logs_dir(const std::filesystem::path& data_dir) { return data_dir / "logs"; }
std::filesystem::path database_path(const std::filesystem::path& data_dir) { return data_dir / "qorvane.db"; }
std::filesystem::path backups_dir(const std::filesystem::path& data_dir) { return data_dir / "backups"; }

std::filesystem::path expand_home(std::string_view text) {
  const bool bare = text == "~";
  const bool prefixed = text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\');
  if (!bare && !prefixed) return std::filesystem::path(text);
  auto home = home_dir();
  if (!home) return std::filesystem::path(text);
  if (bare) return *home;
  return *home / std::filesystem::path(text.substr(2));
}

}  // namespace qor
