#pragma once

// An encrypted store in a folder of its own, opened afresh for each test.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

class ImportStoreTest : public ::testing::Test {
 protected:
  explicit ImportStoreTest(std::string folder) : folder_(std::move(folder)) {}

  void SetUp() override {
    auto temp = TempDir::create(folder_);
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
    std::array<std::byte, kDataKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(i * 7 + 1);
    auto store = Store::open(temp_->path() / "qorvane.db", key, temp_->path() / "backups");
    ASSERT_TRUE(store) << store.error().debug();
    store_ = *store;
  }

  std::string folder_;
  std::optional<TempDir> temp_;
  std::shared_ptr<Store> store_;
};

}  // namespace qor::test
