#pragma once

// What the store tests share: a private temporary data folder, keys,
// raw file access, and databases built at an older schema version by running
// only the first scripts, the way an older build left them.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor::store_test {

using Key = std::array<std::byte, kDataKeyBytes>;

inline Key make_key(unsigned char seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(seed + i * 7);
  return key;
}

// A data folder of its own for each test, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path db_path() const { return dir_ / "qorvane.db"; }
  std::filesystem::path backup_dir() const { return dir_ / "backups"; }

  std::shared_ptr<Store> open_store(const Key& key);
  Store::Result<std::shared_ptr<Store>> try_open(const Key& key);
  // A second connection on the database, for looking at what the store
  // wrote and for planting rows it would never write itself.
  sql::Connection raw(const Key& key);

  const Key key_ = make_key(1);
  std::optional<test::TempDir> temp_;
  std::filesystem::path dir_;
};

// Runs the first `version` scripts on a new database and records the version.
void build_fixture(const std::filesystem::path& path, const Key& key, std::int64_t version);

// Query helpers on a raw connection; each fails the test on an error.
std::int64_t query_int(sql::Connection& db, const std::string& sql);
std::vector<std::string> query_texts(sql::Connection& db, const std::string& sql);
void exec(sql::Connection& db, const std::string& sql);

std::string read_bytes(const std::filesystem::path& path);
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir);

}  // namespace qor::store_test
