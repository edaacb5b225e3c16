#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/session/clip_rows.hpp"
#include "qor/sync/sync_rows.hpp"

#include <sqlcipher/sqlite3.h>

#include <array>

namespace qor::inventory_test {
namespace {

std::array<std::byte, kDataKeyBytes> test_key() {
  std::array<std::byte, kDataKeyBytes> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(0x31 + i * 5);
  return key;
}

}  // namespace

void InventoryTest::SetUp() {
  auto dir = test::TempDir::create("qor-inventory");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  dir_.emplace(std::move(*dir));
  auto store = Store::open(dir_->path() / "qorvane.db", test_key(), dir_->path() / "backups");
  ASSERT_TRUE(store.has_value()) << store.error().debug();
  store_ = *store;
  auto raw = Store::open_connection(dir_->path() / "qorvane.db", test_key());
  ASSERT_TRUE(raw.has_value()) << raw.error().debug();
  raw_ = std::move(*raw);
  add_forward_cleanups(cleanups_);
  add_clip_cleanups(cleanups_);
  add_sync_cleanups(cleanups_);
  add_key_deployment_cleanups(cleanups_);
}

void InventoryTest::TearDown() {
  raw_.close();
  store_.reset();
  dir_.reset();
}

Group InventoryTest::group(const std::string& name, std::optional<Uuid> parent, InheritableSettings defaults) {
  GroupInput input;
  input.parent_id = parent;
  input.name = name;
  input.defaults = std::move(defaults);
  return ok(create_group(*store_, input));
}

HostInput InventoryTest::host_input(const std::string& name, std::optional<Uuid> group_id) {
  HostInput input;
  input.group_id = group_id;
  input.name = name;
  input.address = name + ".lan";
  input.port = 22;
  return input;
}

Host InventoryTest::host(const std::string& name, std::optional<Uuid> group_id, InheritableSettings overrides) {
  HostInput input = host_input(name, group_id);
  input.overrides = std::move(overrides);
  return ok(create_host(*store_, input));
}

HostInput InventoryTest::input_of(const Host& host) { return qor::input_of(host); }

GroupInput InventoryTest::input_of(const Group& group) {
  return GroupInput{group.parent_id, group.name, group.defaults, group.color, group.notes};
}

Account InventoryTest::account(const NodeRef& owner, const std::string& label, const std::string& username,
                               std::optional<Uuid> credential_id, AccountRole role) {
  return ok(create_account(*store_, AccountInput{owner, label, username, credential_id, role}));
}

CredentialRecord InventoryTest::password(const std::string& label, const std::string& password) {
  return ok(create_credential(*store_, label, StoredSecret{StoredPassword{SecretBuffer(password)}}, {}));
}

std::vector<std::string> InventoryTest::rows(const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw_.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw_.handle());
    return out;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) row += '|';
      const auto* text = sqlite3_column_text(statement, column);
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return out;
}

void InventoryTest::exec(const std::string& sql) {
  auto ran = raw_.exec(sql);
  EXPECT_TRUE(ran.has_value()) << sql << ": " << (ran ? "" : ran.error().debug());
}

}  // namespace qor::inventory_test
