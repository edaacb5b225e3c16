#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

TEST(RowIds, AnyStandardFormReadsAndNothingElseFails) {
  const Uuid id = *Uuid::parse("6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b");
  for (const char* text : {"6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b", "6F1D6B4E58D34C329A0B1C2D3E4F5A6B",
                           "{6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b}", "URN:uuid:6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sql::row_uuid(text), id);
    EXPECT_EQ(sql::row_opt_uuid(std::string(text)), id);
  }
  EXPECT_EQ(sql::row_uuid("web1"), Uuid());
  EXPECT_EQ(sql::row_opt_uuid(std::string("web1")), std::nullopt);
  EXPECT_EQ(sql::row_opt_uuid(std::nullopt), std::nullopt);
  EXPECT_EQ(sql::bind_opt_uuid(id), "6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b");
  EXPECT_EQ(sql::bind_opt_uuid(std::nullopt), std::nullopt);
}

using SqlTest = StoreTest;

// Each typed read takes its own storage class and range, and nothing else.
TEST_F(SqlTest, TypedColumnReadsRefuseWhatDoesNotFit) {
  auto db = raw(key_);
  auto row = db.prepare("SELECT 'text', NULL, 42, -1, 65535, 65536, 4294967295, 4294967296, 2.5, x'00', "
                        "CAST(x'ff' AS TEXT), 7");
  ASSERT_TRUE(row.has_value()) << row.error().message();
  ASSERT_TRUE(*row->step());
  const auto& r = *row;

  EXPECT_EQ(*r.text(0), "text");
  EXPECT_FALSE(r.text(1).has_value()) << "NULL is no text";
  EXPECT_EQ(*r.opt_text(1), std::nullopt);
  EXPECT_FALSE(r.text(2).has_value()) << "an integer is no text";
  EXPECT_FALSE(r.opt_text(9).has_value()) << "a blob is no text";
  EXPECT_FALSE(r.text(10).has_value()) << "text that is not UTF-8";

  EXPECT_EQ(*r.i64(3), -1);
  EXPECT_FALSE(r.i64(1).has_value());
  EXPECT_EQ(*r.opt_i64(1), std::nullopt);
  EXPECT_FALSE(r.i64(8).has_value()) << "a real is no integer";
  EXPECT_FALSE(r.i64(0).has_value()) << "text is no integer";

  EXPECT_EQ(*r.u16(4), 65535);
  EXPECT_FALSE(r.u16(5).has_value());
  EXPECT_FALSE(r.u16(3).has_value());
  EXPECT_EQ(*r.u32(6), 4294967295u);
  EXPECT_FALSE(r.u32(7).has_value());
  EXPECT_EQ(*r.opt_u32(1), std::nullopt);

  EXPECT_TRUE(*r.boolean(11)) << "any non-zero integer is true";
  EXPECT_FALSE(r.boolean(1).has_value());

  auto beyond = r.text(12);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(r.text(2).error().message(), "invalid column type Integer at index: 2, name: 42");
}

TEST_F(SqlTest, TransactionRollsBackUnlessCommitted) {
  auto db = raw(key_);
  exec(db, "CREATE TABLE t (x INTEGER)");
  {
    auto transaction = sql::Transaction::begin(db);
    ASSERT_TRUE(transaction.has_value());
    exec(db, "INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM t"), 0);
  {
    auto transaction = sql::Transaction::begin(db);
    ASSERT_TRUE(transaction.has_value());
    exec(db, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM t"), 1);

  auto statement = db.prepare("SELECT 1");
  ASSERT_TRUE(statement.has_value());
  EXPECT_FALSE(statement->execute().has_value()) << "a statement that answers is not a change";
  EXPECT_FALSE(db.prepare("SELEC 1").has_value());
}

// A statement kept compiled and handed out again behaves as a new one: its
// bindings are gone, a second use of the same text while the first is held
// is a statement of its own, and one given back part-way through its rows
// holds no read that would keep another connection from writing.
TEST_F(SqlTest, AKeptStatementComesBackAsNew) {
  auto db = raw(key_);
  exec(db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const std::string_view text = "SELECT x FROM t WHERE ?1 IS NULL OR x = ?1 ORDER BY x";
  auto rows = [&](std::optional<std::int64_t> only) {
    std::vector<std::int64_t> out;
    auto statement = db.prepare(text);
    EXPECT_TRUE(statement.has_value());
    if (only) {
      EXPECT_TRUE(statement->bind(1, *only));
    }
    while (*statement->step()) out.push_back(*statement->i64(0));
    return out;
  };
  EXPECT_EQ(rows(2), std::vector<std::int64_t>{2});
  EXPECT_EQ(rows(std::nullopt), (std::vector<std::int64_t>{1, 2, 3})) << "the last binding is not kept";

  {
    auto outer = db.prepare(text);
    ASSERT_TRUE(outer.has_value());
    std::vector<std::int64_t> pairs;
    while (*outer->step()) {
      for (std::int64_t inner : rows(std::nullopt)) pairs.push_back(*outer->i64(0) * 10 + inner);
    }
    EXPECT_EQ(pairs.size(), 9u) << "the same text used inside its own rows";
  }

  {
    auto partway = db.prepare(text);
    ASSERT_TRUE(partway.has_value());
    ASSERT_TRUE(*partway->step());
  }
  auto writer = raw(key_);
  exec(writer, "PRAGMA busy_timeout = 0");
  auto written = writer.exec("INSERT INTO t VALUES (4)");
  EXPECT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(rows(std::nullopt), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace qor::store_test
