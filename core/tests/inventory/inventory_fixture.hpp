#pragma once

// A real store in a private folder for each test, with builders for the
// inventory rows and a second connection that reads whole tables back.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor::inventory_test {

// The value of a result that must succeed (the test fails otherwise).
template <class T>
T ok(tl::expected<T, CoreError> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
  if (!result) return T{};
  return std::move(*result);
}

inline void ok(const tl::expected<void, CoreError>& result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
}

// "ok", or the failure as "Kind: text", for tables of expected outcomes.
template <class T>
std::string outcome(const tl::expected<T, CoreError>& result) {
  if (result) return "ok";
  return std::string(kind_name(result.error().kind())) + ": " + result.error().detail();
}

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Group group(const std::string& name, std::optional<Uuid> parent = std::nullopt, InheritableSettings defaults = {});
  Host host(const std::string& name, std::optional<Uuid> group_id = std::nullopt, InheritableSettings overrides = {});
  static HostInput host_input(const std::string& name, std::optional<Uuid> group_id = std::nullopt);
  static HostInput input_of(const Host& host);
  static GroupInput input_of(const Group& group);
  Account account(const NodeRef& owner, const std::string& label, const std::string& username,
                  std::optional<Uuid> credential_id = std::nullopt, AccountRole role = AccountRole::User);
  CredentialRecord password(const std::string& label, const std::string& password);

  // Every row of a query on a second connection, columns joined by "|",
  // NULL written as "NULL".
  std::vector<std::string> rows(const std::string& sql);
  // Runs statements on the second connection (to plant rows the store
  // would never write).
  void exec(const std::string& sql);

  std::optional<test::TempDir> dir_;
  std::shared_ptr<Store> store_;
  sql::Connection raw_;
  // The clean-up steps of every subsystem that keeps rows about hosts,
  // groups and accounts, as the engine registers them.
  InventoryCleanups cleanups_;
};

}  // namespace qor::inventory_test
