#include "libs/runtime/sqlite.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace vexa::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  TempFolder folder_{"vexa-sqlite"};
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(SqliteTest, GarbageFileIsReportedAsCorrupt) {
  const auto path = dir_ / "garbage.db";
  std::ofstream(path) << std::string(4096, 'x');
  auto db = Database::open(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, ErrorKind::Corrupt);
}

TEST_F(SqliteTest, UncommittedTransactionRollsBack) {
  auto db = Database::open(dir_ / "t.db");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB)").has_value());
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx.has_value());
    auto st = db->prepare("INSERT INTO t VALUES (?, ?)");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->bind(1, std::string_view("a")).bind_blob(2, {}).run().has_value());
  }
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.has_value());
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int64(0), 0);
}

TEST_F(SqliteTest, LockedByAnotherConnectionIsTransient) {
  auto a = Database::open(dir_ / "l.db");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(a->exec("CREATE TABLE t (k)").has_value());
  auto b = Database::open(dir_ / "l.db", {.busy_timeout_ms = 0});
  ASSERT_TRUE(b.has_value());
  auto tx = Transaction::begin(*a);
  ASSERT_TRUE(tx.has_value());
  auto r = b->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Transient);
}

}  // namespace
}  // namespace vexa::sqlite
