#pragma once

// The data folder and what lies in it:
//   vault.json   the vault header
//   qorvane.db   the encrypted store
//   logs/        the application log
//   backups/     copies of the database made before a schema migration

#include <filesystem>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"

namespace qor {

// QOR_DATA_DIR when set and not empty; else $XDG_CONFIG_HOME/Qorvane, or
// ~/.config/Qorvane when XDG_CONFIG_HOME is unset, empty or relative.
// Created with its missing parents (mode 0700). Io "no per-user config
// directory" when there is no home folder to put it in.
tl::expected<std::filesystem::path, CoreError> resolve_data_dir();

std::filesystem::path logs_dir(const std::filesystem::path& data_dir);
std::filesystem::path database_path(const std::filesystem::path& data_dir);
std::filesystem::path backups_dir(const std::filesystem::path& data_dir);

// "~" alone, or a text starting with "~/" or "~\", has the "~" replaced by
// the user's home folder; any other text (and every text when the home
// folder cannot be found) becomes a path unchanged.
std::filesystem::path expand_home(std::string_view text);

}  // namespace qor
