/*
 * Drives the SQLite wrapper against real database files in a temporary folder. The first tests
 * check which error kind a garbage file and a locked file give, and that a transaction left
 * without a commit changes nothing. The later ones watch the statements a connection keeps for
 * reuse: when the count of kept_statements() rises and falls, and what a reused statement may
 * still carry. Much of this happens when a Statement or Transaction goes out of scope, so the
 * inner blocks and small lambdas decide what is being tested and have to stay where they are.
 */
#include "libs/runtime/sqlite.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace vexa::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  TempFolder folder_{"vexa-sqlite"};
  // A reference into folder_, so it has to be declared after it: members are initialised in the
  // order of their declaration.
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(SqliteTest, GarbageFileIsReportedAsCorrupt) {
  const auto path = dir_ / "garbage.db";
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before it is opened as a database.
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
    // At the end of this block st goes first and tx after it, still uncommitted. The successful
    // insert is therefore undone by the end of tx alone.
    ASSERT_TRUE(st->bind(1, std::string_view("a")).bind_blob(2, {}).run().has_value());
  }
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.has_value());
  // count(*) gives one row even for an empty table, so the step answers true and the zero is read
  // from that row.
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int64(0), 0);
}

TEST_F(SqliteTest, LockedByAnotherConnectionIsTransient) {
  auto a = Database::open(dir_ / "l.db");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(a->exec("CREATE TABLE t (k)").has_value());
  auto b = Database::open(dir_ / "l.db", {.busy_timeout_ms = 0});
  ASSERT_TRUE(b.has_value());
  // The first connection writes nothing after this, so beginning the transaction must itself take
  // the lock that the insert below runs into.
  auto tx = Transaction::begin(*a);
  ASSERT_TRUE(tx.has_value());
  auto r = b->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Transient);
}

// A statement of the same text comes back compiled once, with no bindings left over, and reads
// what another connection wrote meanwhile, also after that connection changed the table's shape.
TEST_F(SqliteTest, KeptStatementsStartAfreshAndFollowOtherConnections) {
  auto a = Database::open(dir_ / "k.db");
  auto b = Database::open(dir_ / "k.db");
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(a->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER); INSERT INTO t VALUES ('x', 1)").has_value());
  auto read = [&](std::optional<std::string_view> key) -> std::optional<std::int64_t> {
    auto st = a->prepare("SELECT v FROM t WHERE k = ?1");
    EXPECT_TRUE(st.has_value());
    // Without a key ?1 stays unbound, which SQLite treats as NULL, and k = NULL matches no row.
    // Had the "x" of the last use survived, the read would answer 1 instead of nothing.
    if (key) st->bind(1, *key);
    auto row = st->step();
    EXPECT_TRUE(row.has_value());
    return row.value_or(false) ? std::optional(st->column_int64(0)) : std::nullopt;
  };
  // Taken as a baseline, since opening and the calls above may have left statements of their own.
  const auto kept = a->kept_statements();
  EXPECT_EQ(read("x"), 1);
  EXPECT_EQ(a->kept_statements(), kept + 1);
  EXPECT_EQ(read(std::nullopt), std::nullopt) << "the binding of the last use is gone";
  EXPECT_EQ(a->kept_statements(), kept + 1) << "one statement, used again";
  ASSERT_TRUE(b->exec("UPDATE t SET v = 2").has_value());
  EXPECT_EQ(read("x"), 2);

  auto third_column = [&] {
    auto st = a->prepare("SELECT * FROM t");
    EXPECT_TRUE(st.has_value() && st->step().value_or(false));
    // Index 2 is the third column. The table starts with two, so the text is empty until the other
    // connection adds w; the same SELECT * must then show the new column.
    return st->column_text(2);
  };
  EXPECT_EQ(third_column(), "");
  ASSERT_TRUE(b->exec("ALTER TABLE t ADD COLUMN w TEXT NOT NULL DEFAULT 'new'").has_value());
  EXPECT_EQ(third_column(), "new");
}

// A statement that ends with a row still pending gives up its read: another connection's write,
// which waits for no one, goes through.
TEST_F(SqliteTest, AStatementEndedMidResultHoldsNoLock) {
  auto a = Database::open(dir_ / "m.db");
  auto b = Database::open(dir_ / "m.db", {.busy_timeout_ms = 0});
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(a->exec("CREATE TABLE t (k); INSERT INTO t VALUES (1), (2)").has_value());
  // The second round prepares the same text again, so a statement that has already been ended
  // halfway once is covered too.
  for (int round = 0; round < 2; ++round) {
    {
      auto st = a->prepare("SELECT k FROM t ORDER BY k");
      ASSERT_TRUE(st.has_value());
      ASSERT_TRUE(st->step().value_or(false));
    }
    auto write = b->exec("INSERT INTO t VALUES (3)");
    EXPECT_TRUE(write.has_value()) << round << ": " << (write ? "" : write.error().text);
  }
}

// A failed step is not kept; two uses of one text at once are two statements; a connection keeps
// a bounded number; a statement that outlives its connection is finalised when it ends.
TEST_F(SqliteTest, KeptStatementsAreBoundedAndNeverShared) {
  // Declared outside the block so that the statement moved into it is still alive when the
  // connection ends.
  std::optional<Statement> late;
  {
    auto db = Database::open(dir_ / "b.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE t (k INTEGER PRIMARY KEY)").has_value());
    const auto kept = db->kept_statements();
    auto insert = [&](std::int64_t k) {
      auto st = db->prepare("INSERT INTO t VALUES (?1)");
      EXPECT_TRUE(st.has_value());
      // The statement ends as this function returns, so the count read after a call already shows
      // whether it was kept or dropped.
      return st->bind(1, k).run().has_value();
    };
    EXPECT_TRUE(insert(1));
    EXPECT_EQ(db->kept_statements(), kept + 1);
    EXPECT_FALSE(insert(1)) << "a duplicate key";
    EXPECT_EQ(db->kept_statements(), kept) << "the statement whose step failed was dropped";
    EXPECT_TRUE(insert(2));

    auto outer = db->prepare("SELECT k FROM t ORDER BY k");
    auto inner = db->prepare("SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(outer.has_value() && inner.has_value());
    ASSERT_TRUE(outer->step().value_or(false));
    ASSERT_TRUE(inner->step().value_or(false));
    // The second step moves inner on to key 2 while outer must stay on key 1. One shared statement
    // would have moved both.
    ASSERT_TRUE(inner->step().value_or(false));
    EXPECT_EQ(outer->column_int64(0), 1);
    EXPECT_EQ(inner->column_int64(0), 2);

    // A hundred different texts, each statement ended at once, offer far more to keep than the 32
    // allowed below.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(db->prepare("SELECT " + std::to_string(i)).has_value());
    EXPECT_LE(db->kept_statements(), 32u);
    auto counted = db->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(counted.has_value());
    late = std::move(*counted);
  }
  late.reset();
}

}  // namespace
}  // namespace vexa::sqlite
