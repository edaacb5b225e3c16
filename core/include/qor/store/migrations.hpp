#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qor {

// The schema scripts, in order. `PRAGMA user_version` holds how many of them
// a database has run; the schema only ever grows, one script at a time.
extern const std::array<std::string_view, 12> kMigrations;

// Made on every open, after the scripts: additions outside the numbered
// schema (see migrations.cpp).
extern const std::string_view kOpenAdditions;

// The trigger that files activity entries under the other hosts they are
// about, made on open beside the additions, and replaced where the file
// holds another form of it.
extern const std::string_view kActivityHostsTriggerName;
extern const std::string_view kActivityHostsTrigger;

// The schema version of this build: the number of scripts.
inline constexpr std::int64_t kSchemaVersion = 12;

}  // namespace qor
