/*
 * Exercises the key-value store on real SQLite files: trees, prefix walks, batches,
 * compare-and-swap, transactions, durability, error kinds and quarantine. Tests that need a file
 * work in the fixture's temporary folder, often with a second store handle or a plain SQLite
 * connection on the same path to act as another user of it. Scopes matter throughout, because a
 * handle has to be closed before its file is reopened, damaged or moved. Two tests fork a child,
 * one to be killed in the middle of its work and one to run without root's rights, and read the
 * outcome from its exit status. SyncCounter slips in beneath SQLite to count how often a write
 * waits for the disk.
 */
#include "libs/runtime/store.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/temp_folder.h"
// Dropping root's privileges in a child process is the one honest way to see a denied file
// when the tests run as root (root passes every permission check).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::store {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Gives each test its own folder and the helpers that make, damage and inspect files in it.
// Helpers that return a value throw on failure, since gtest's ASSERT macros work only in functions
// returning void.
class StoreTest : public ::testing::Test {
 protected:
  static Database open_ok(const std::filesystem::path& path, OpenOptions options = {}) {
    auto db = Database::open(path, options);
    // Carries the store's message out in the exception, which gtest reports as a failure of the
    // running test.
    if (!db) throw std::runtime_error("open failed: " + db.error().text);
    return std::move(*db);
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads from the stream's start to its end, zero bytes included. A file that cannot be opened
    // gives an empty string, so a comparison with expected bytes fails rather than crashes.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Replaces whatever the file held. The temporary stream closes at the end of the statement, so
    // the bytes are written before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs SQL on the file directly, as another program writing it would.
  static void run_sql(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The message belongs to SQLite and is copied before it is freed below; on success the pointer
    // stays null and the text empty.
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    // Checked last, so the connection is closed whether the SQL worked or not. A failure here
    // returns from the helper, not from the test that called it.
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // A real database spanning many pages, closed again.
  static void make_populated(const std::filesystem::path& path) {
    auto db = open_ok(path);
    Batch batch;
    // The values alone come to 400 x 200 = 80,000 bytes, more than 19 pages of 4096, so the tests
    // that cut the file or overwrite its fourth page always have something to hit. One batch makes
    // this a single commit instead of 400.
    for (int i = 0; i < 400; ++i) batch.insert(db.default_tree(), "key" + std::to_string(i), std::string(200, 'v'));
    ASSERT_TRUE(db.apply(batch).has_value());
  }

  TempFolder folder_{"vexa-store"};
  // Refers to the path inside folder_ and so must stay declared after it.
  const std::filesystem::path& dir_ = folder_.path();
};

// Throws on a failed read, so that nullopt from here means just one thing: the key is absent.
std::optional<std::string> value_of(const Tree& tree, std::string_view key) {
  auto got = tree.get(key);
  if (!got) throw std::runtime_error("get failed: " + got.error().text);
  return *got;
}

// Keeps the order of the entries, so comparing the result also checks the order in which a walk
// returned them.
std::vector<std::string> keys_of(const std::vector<Entry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  return keys;
}

// ---- Trees, values, prefix walks ------------------------------------------------------------

TEST_F(StoreTest, TreesKeepTheirOwnValuesAndSurviveReopen) {
  const auto path = dir_ / "service.db";
  // The s suffix keeps the full length, four bytes with a zero as the second. A plain literal
  // would end at that zero and leave just "k".
  const std::string binary_key = "k\0\xff\x01"s;
  const std::vector<std::uint8_t> ledger_bytes = {0x00, 0x01, 0xfe, 0xff};
  {
    // The block closes the database, so the values checked afterwards come from the file and not
    // from the first handle.
    auto db = open_ok(path);
    auto ledger = db.open_tree("ledger");
    ASSERT_TRUE(ledger.has_value());
    ASSERT_TRUE(db.default_tree().insert("lastSystem", "default value").has_value());
    ASSERT_TRUE(ledger->insert("lastSystem", ledger_bytes).has_value());
    ASSERT_TRUE(ledger->insert(binary_key, "").has_value());
  }
  auto db = open_ok(path);
  auto ledger = db.open_tree("ledger");
  ASSERT_TRUE(ledger.has_value());
  EXPECT_EQ(value_of(db.default_tree(), "lastSystem"), "default value");
  EXPECT_EQ(value_of(*ledger, "lastSystem"), std::string(as_chars(ledger_bytes)));
  // An empty value is stored; an absent key is nothing.
  EXPECT_EQ(value_of(*ledger, binary_key), "");
  // A store that cut keys at a zero byte would have filed the binary key under "k" and would find
  // it here.
  EXPECT_EQ(value_of(*ledger, "k"), std::nullopt);
  EXPECT_EQ(value_of(db.default_tree(), binary_key), std::nullopt);
  // Opening the default tree by its name must lead to the same entries as default_tree().
  auto same = db.open_tree(kDefaultTree);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(value_of(*same, "lastSystem"), "default value");
}

TEST_F(StoreTest, InsertReplacesAndRemovingAnAbsentKeySucceeds) {
  auto db = open_ok(dir_ / "o.db");
  auto tree = db.default_tree();
  ASSERT_TRUE(tree.insert("selectedBranch", "stable").has_value());
  ASSERT_TRUE(tree.insert("selectedBranch", "nightly").has_value());
  EXPECT_EQ(value_of(tree, "selectedBranch"), "nightly");
  ASSERT_TRUE(tree.remove("selectedBranch").has_value());
  EXPECT_EQ(value_of(tree, "selectedBranch"), std::nullopt);
  // The key went with the call before, so this second removal finds nothing and must still count
  // as success.
  EXPECT_TRUE(tree.remove("selectedBranch").has_value());
}

TEST_F(StoreTest, PrefixWalkFollowsKeyBytesAndStopsAtTheBoundary) {
  auto db = open_ok(dir_ / "o.db");
  auto tree = db.default_tree();
  // Inserted out of order, so a walk that answered in order of insertion would fail. The keys with
  // 0x00 and 0xff sit right at the edges of the prefixes tried below.
  for (const auto& key : {"a"s, "ab"s, "ab\xff"s, "ab\0"s, "abc"s, "ac"s, "b"s, "\xff"s, "\xff\xff"s, "a\xff"s,
                          "a\xff\xff"s, "overlay_fps_1"s, "overlay_fps"s, "overlayFontColor"s, "overlay_latency"s})
    ASSERT_TRUE(tree.insert(key, "v:" + key).has_value());

  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  };
  // Keys sort by unsigned bytes: overlayFontColor comes before overlay_fps because 'F' is 0x46 and
  // '_' is 0x5f. The prefixes ending in 0xff have no successor made by raising the last byte. For
  // "a\xff" the walk has to end before "b", and for "\xff" no key bounds it from above, so it runs
  // to the end of the tree. "abd" falls between existing keys and gives an empty list, not an
  // error.
  const Case cases[] = {
      {"ab", {"ab", "ab\0"s, "abc", "ab\xff"}},
      {"a\xff", {"a\xff", "a\xff\xff"}},
      {"\xff", {"\xff", "\xff\xff"}},
      {"overlay_fps", {"overlay_fps", "overlay_fps_1"}},
      {"abd", {}},
      {"",
       {"a", "ab", "ab\0"s, "abc", "ab\xff", "ac", "a\xff", "a\xff\xff", "b", "overlayFontColor", "overlay_fps",
        "overlay_fps_1", "overlay_latency", "\xff", "\xff\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto got = tree.scan_prefix(c.prefix);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(keys_of(*got), c.want);
    // Each value was built from its own key, so a walk that paired a key with its neighbour's
    // value is caught here.
    for (const auto& e : *got) EXPECT_EQ(e.value, "v:" + e.key);
  }
}

TEST_F(StoreTest, TreeNamesOutsideLettersDigitsAndUnderscoreAreRefused) {
  auto db = open_ok(dir_ / "o.db");
  // A tree's name ends up in the name of its table, as tree_default and tree_second elsewhere in
  // these tests show, and SQL cannot bind a table name as a parameter. The list covers an empty
  // name, a space, punctuation, a letter outside ASCII and one character too many.
  for (const std::string& name :
       {""s, "a b"s, "x\"; DROP TABLE tree_default; --"s, "caf\xc3\xa9"s, std::string(65, 'a')}) {
    SCOPED_TRACE(name);
    auto tree = db.open_tree(name);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().kind, ErrorKind::Other);
  }
  EXPECT_TRUE(db.open_tree("optimizer_reports").has_value());
  // 64 letters is the longest name accepted; the 65 in the list above are refused.
  EXPECT_TRUE(db.open_tree(std::string(64, 'a')).has_value());
}

// ---- Batches and transactions ---------------------------------------------------------------

TEST_F(StoreTest, BatchAppliesInsertsAndRemovalsAcrossTreesInOrder) {
  auto db = open_ok(dir_ / "o.db");
  auto options = db.default_tree();
  auto reports = db.open_tree("optimizer_reports").value();
  // Stored beforehand so that the batch's removal has an entry to take away.
  ASSERT_TRUE(options.insert("nightlyUpdates", "\x01").has_value());

  Batch batch;
  // Order within the batch counts. "scratch" is inserted and then removed, so it must be absent at
  // the end; run the other way round, the two operations would leave "x" behind.
  batch.insert(options, "selectedBranch", "nightly");
  batch.remove(options, "nightlyUpdates");
  batch.insert(reports, "reports", "[]");
  batch.insert(reports, "scratch", "x");
  batch.remove(reports, "scratch");
  // The size counts operations, not the keys that remain: three inserts and two removals.
  EXPECT_EQ(batch.size(), 5u);
  ASSERT_TRUE(db.apply(batch).has_value());

  EXPECT_EQ(value_of(options, "selectedBranch"), "nightly");
  EXPECT_EQ(value_of(options, "nightlyUpdates"), std::nullopt);
  EXPECT_EQ(value_of(reports, "reports"), "[]");
  EXPECT_EQ(value_of(reports, "scratch"), std::nullopt);
  // A batch without operations is a success, so callers need not test for it first.
  EXPECT_TRUE(db.apply(Batch{}).has_value());
}

TEST_F(StoreTest, BatchThatFailsHalfwayLeavesNothing) {
  const auto path = dir_ / "o.db";
  auto db = open_ok(path);
  auto first = db.default_tree();
  auto second = db.open_tree("second").value();
  ASSERT_TRUE(first.insert("kept", "old").has_value());
  // Another writer drops the second tree's table, so the batch fails on its third operation.
  {
    // A plain connection in a block of its own, closed again before the batch runs. The handle in
    // second still stands for a tree whose table is now gone.
    auto raw = sqlite::Database::open(path).value();
    ASSERT_TRUE(raw.exec("DROP TABLE tree_second").has_value());
  }
  Batch batch;
  // Two operations succeed before the third fails, one replacing a value and one adding a key, so
  // both kinds of change have to be undone.
  batch.insert(first, "kept", "new");
  batch.insert(first, "added", "x");
  batch.insert(second, "k", "v");
  auto r = db.apply(batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(value_of(first, "kept"), "old");
  EXPECT_EQ(value_of(first, "added"), std::nullopt);
}

TEST_F(StoreTest, BatchOrTransactionWithATreeOfAnotherDatabaseIsRefused) {
  auto db = open_ok(dir_ / "a.db");
  auto other = open_ok(dir_ / "b.db");
  Batch batch;
  // This operation would be valid alone. It must still not be written, as the batch also names a
  // tree of the other database.
  batch.insert(db.default_tree(), "k", "v");
  batch.insert(other.default_tree(), "k", "v");
  auto r = db.apply(batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Other);
  EXPECT_EQ(value_of(db.default_tree(), "k"), std::nullopt);

  auto t = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    // The body passes the refusal on as its own error, which ends the transaction without a
    // commit.
    if (auto w = tx.insert(other.default_tree(), "k", "v"); !w) return std::unexpected(w.error());
    return TransactionEnd::Commit;
  });
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(value_of(other.default_tree(), "k"), std::nullopt);
}

TEST_F(StoreTest, CompareAndSwapSwapsOnlyWhenTheKeyHoldsTheExpectedValue) {
  auto db = open_ok(dir_ / "o.db");
  auto tree = db.default_tree();
  struct Case {
    std::string_view name;
    std::optional<std::string_view> expected;
    std::optional<std::string_view> desired;
    bool swapped;
    std::optional<std::string> current;  // reported on a conflict
    std::optional<std::string> after;
  };
  // The steps share one key and run in order, each starting from what the one before left. The
  // value goes from absent to "1", stays "1" through two refused swaps, becomes "2", is removed,
  // and stays absent at the end. Moving or dropping a step changes what the next ones must expect.
  const Case steps[] = {
      {"absent_expected_absent", std::nullopt, "1", true, std::nullopt, "1"},
      {"absent_expected_but_present", std::nullopt, "2", false, "1", "1"},
      {"wrong_value", "0", "2", false, "1", "1"},
      {"right_value", "1", "2", true, std::nullopt, "2"},
      {"remove", "2", std::nullopt, true, std::nullopt, std::nullopt},
      {"present_expected_but_absent", "2", "3", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.name);
    auto r = tree.compare_and_swap("counter", c.expected, c.desired);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // A refused swap is a normal answer and not an error. Success has to be read from swapped,
    // since current is empty both after a swap and after a conflict with an absent key, as in the
    // last step.
    EXPECT_EQ(r->swapped, c.swapped);
    EXPECT_EQ(r->current, c.current);
    EXPECT_EQ(value_of(tree, "counter"), c.after);
  }
}

TEST_F(StoreTest, TransactionCommitsEverythingOrNothing) {
  auto db = open_ok(dir_ / "o.db");
  auto a = db.default_tree();
  auto b = db.open_tree("ledger").value();
  ASSERT_TRUE(a.insert("x", "before").has_value());

  // Writes to two trees, so that every ending below has to deal with both. Passing the error on
  // lets the body end the transaction instead of carrying on after a failed write.
  const auto write_both = [&](Transaction& tx) -> std::expected<void, Error> {
    if (auto r = tx.insert(a, "x", "after"); !r) return r;
    return tx.insert(b, "y", "after");
  };

  auto aborted = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    if (auto r = write_both(tx); !r) return std::unexpected(r.error());
    return TransactionEnd::Abort;
  });
  // An abort asked for by the body is reported as a result; an error is kept for bodies or calls
  // that failed.
  ASSERT_TRUE(aborted.has_value());
  EXPECT_EQ(*aborted, TransactionEnd::Abort);

  auto failed = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    if (auto r = write_both(tx); !r) return std::unexpected(r.error());
    return std::unexpected(Error{ErrorKind::Other, SQLITE_ERROR, "body failed"});
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "body failed");

  // The exception has to reach the caller, and the writes made before it have to be gone as well.
  EXPECT_THROW((void)db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    (void)write_both(tx);
    throw std::runtime_error("body threw");
  }),
               std::runtime_error);

  // Checked once for the three endings above: abort, error and exception. The commit that follows
  // also shows that none of them left a transaction open on the handle.
  EXPECT_EQ(value_of(a, "x"), "before");
  EXPECT_EQ(value_of(b, "y"), std::nullopt);

  auto committed = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    if (auto r = write_both(tx); !r) return std::unexpected(r.error());
    auto seen = tx.get(b, "y");  // reads see the transaction's own writes
    if (!seen) return std::unexpected(seen.error());
    // The commit hangs on this read, so a transaction blind to its own insert would end in Abort
    // and fail the check below.
    return *seen == "after" ? TransactionEnd::Commit : TransactionEnd::Abort;
  });
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(*committed, TransactionEnd::Commit);
  EXPECT_EQ(value_of(a, "x"), "after");
  EXPECT_EQ(value_of(b, "y"), "after");
}

TEST_F(StoreTest, CallsOnTheBodysThreadJoinTheTransaction) {
  auto db = open_ok(dir_ / "o.db");
  auto tree = db.default_tree();
  // The body ignores the Transaction it is given and goes through the tree and the database
  // directly. A call that ran outside the transaction would either wait for its lock or leave an
  // entry that the abort cannot undo.
  auto end = db.transaction([&](Transaction&) -> std::expected<TransactionEnd, Error> {
    if (auto r = tree.insert("direct", "1"); !r) return std::unexpected(r.error());
    Batch batch;
    batch.insert(tree, "batched", "1");
    if (auto r = db.apply(batch); !r) return std::unexpected(r.error());
    if (auto r = tree.compare_and_swap("swapped", std::nullopt, "1"); !r) return std::unexpected(r.error());
    return TransactionEnd::Abort;
  });
  ASSERT_TRUE(end.has_value()) << end.error().text;
  EXPECT_EQ(*end, TransactionEnd::Abort);
  // An empty prefix walks the whole tree, so one look shows whether the insert, the batch or the
  // swap outlived the abort.
  auto all = tree.scan_prefix("");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
}

// The ledger migration's pattern: values read outside a transaction are checked again inside
// it, and a change by another writer in between aborts without writing anything.
TEST_F(StoreTest, TransactionAbortsWhenAnotherWriterChangedAReadValue) {
  const auto path = dir_ / "service.db";
  auto db = open_ok(path);
  // A second handle on the same file plays the other writer.
  auto other = open_ok(path);
  auto tree = db.default_tree();
  const std::vector<std::string> keys = {"liveBoostLedgerSchemaVersion", "backgroundControlStoppedServices",
                                         "processMaskCoordinatorLedgerV1", "backgroundIsolationLedger"};
  ASSERT_TRUE(tree.insert(keys[1], "legacy").has_value());
  std::vector<std::optional<std::string>> read;
  // Absence is remembered as well: keys[0], keys[2] and keys[3] are read as nullopt, and a key
  // that appears later counts as a change.
  for (const auto& k : keys) read.push_back(value_of(tree, k));

  ASSERT_TRUE(other.default_tree().insert(keys[2], "written meanwhile").has_value());

  auto end = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto now = tx.get(tree, keys[i]);
      if (!now) return std::unexpected(now.error());
      // The first two keys still match. keys[2] was absent and now holds "written meanwhile", so
      // the body aborts at i = 2, before the insert into keys[0].
      if (*now != read[i]) return TransactionEnd::Abort;
    }
    if (auto r = tx.insert(tree, keys[0], "\x01"); !r) return std::unexpected(r.error());
    return TransactionEnd::Commit;
  });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, TransactionEnd::Abort);
  EXPECT_EQ(value_of(tree, keys[0]), std::nullopt);
}

// A call that waited its busy time-out for the other connection fails Transient and is tried
// again, as callers do: on a slow disk one connection's threads can hold the file's lock from one
// commit to the next for longer than that.
TEST_F(StoreTest, ConcurrentCompareAndSwapFromTwoHandlesLosesNoIncrement) {
  const auto path = dir_ / "o.db";
  // Two separate opens of one file, so the threads compete both within a handle and between
  // handles. A braced list copies its elements into the vector, so this line needs Database to be
  // copyable.
  std::vector<Database> handles = {open_ok(path), open_ok(path)};
  constexpr int kThreadsPerHandle = 2;
  constexpr int kIncrements = 15;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (auto& db : handles) {
    for (int t = 0; t < kThreadsPerHandle; ++t) {
      // Each thread owns its copy of the Tree. The failure list is shared, so it is guarded by the
      // mutex and has to outlive the threads, which the joins below see to.
      threads.emplace_back([tree = db.default_tree(), &failures, &failures_mutex] {
        // Answers whether the thread should give up. A Transient error returns false and the loop
        // tries again; any other is recorded and ends the thread.
        const auto failed = [&](const Error& error) {
          if (error.kind == ErrorKind::Transient) return false;
          std::lock_guard lock(failures_mutex);
          failures.push_back(std::string(kind_name(error.kind)) + ": " + error.text);
          return true;
        };
        for (int i = 0; i < kIncrements; ++i) {
          for (;;) {
            auto current = tree.get("n");
            if (!current) {
              if (failed(current.error())) return;
              continue;
            }
            // An absent key counts as 0, and *current is then an empty optional, so the swap
            // expects the key to be still absent.
            const int n = *current ? std::stoi(**current) : 0;
            // If two threads both read 4, one stores 5 and the other is refused because the key no
            // longer holds 4. It then reads 5 and stores 6, so neither increment is lost.
            auto r = tree.compare_and_swap("n", *current, std::to_string(n + 1));
            if (!r) {
              if (failed(r.error())) return;
              continue;
            }
            if (r->swapped) break;
          }
        }
      });
    }
  }
  // After the joins no other thread touches the list, so it is read below without the mutex.
  for (auto& t : threads) t.join();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Two handles with two threads each and 15 increments per thread: 60.
  EXPECT_EQ(value_of(handles[0].default_tree(), "n"), std::to_string(2 * kThreadsPerHandle * kIncrements));
}

TEST_F(StoreTest, FlushSucceedsAndWritesAreAlreadyInTheFile) {
  const auto path = dir_ / "o.db";
  {
    auto db = open_ok(path);
    ASSERT_TRUE(db.default_tree().insert("k", "durable").has_value());
    EXPECT_TRUE(db.flush().has_value());
    // Another connection reads the committed data while the database is open.
    auto raw = sqlite::Database::open(path).value();
    // x'6b' is the byte of "k" as a blob. Keys are stored as blobs, and SQLite does not treat a
    // text 'k' as equal to one.
    auto st = raw.prepare("SELECT value FROM tree_default WHERE key = x'6b'").value();
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.column_blob(0), "durable");
  }
  // Closed, the database is one file again, holding the write.
  for (const auto* suffix : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(path.string() + suffix));
  // Read once more after the store's handle is closed, when the main file has to hold the write by
  // itself.
  auto raw = sqlite::Database::open(path).value();
  auto st = raw.prepare("SELECT value FROM tree_default WHERE key = x'6b'").value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.column_blob(0), "durable");
}

// Counts the syncs SQLite asks of the files it opens while it lives: a file system of its own,
// made the default, that passes every call on to the one it replaces.
class SyncCounter {
 public:
  // Starts as a copy of the default file system, so whatever is not replaced here behaves as
  // before. base_ must stay declared ahead of vfs_, which is copied from it.
  SyncCounter() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    vfs_.zName = "vexa-sync-counter";
    // SQLite allocates this many bytes for every file it opens. They have to hold File and, right
    // behind it, the handle of the file system underneath.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    // SQLite calls open as a plain function, so this pointer is its way back to the counter.
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    // The 1 makes it the default, so databases opened from now on without naming a file system go
    // through it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  // SQLite keeps the address of vfs_, and vfs_ holds the address of this object, so a copy would
  // point back at the original.
  SyncCounter(const SyncCounter&) = delete;
  SyncCounter& operator=(const SyncCounter&) = delete;
  ~SyncCounter() {
    // Databases opened through the counter have to be closed by now, since their files still use
    // its tables. Registering the base again with 1 makes it the default for later tests.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  // Syncs since the last call.
  int take() { return syncs_.exchange(0); }

 private:
  // sqlite3_file has to come first: SQLite passes a pointer to that member, and the casts turn it
  // back into a pointer to the whole File.
  struct File {
    sqlite3_file file;
    sqlite3_file* real;
    SyncCounter* owner;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<SyncCounter*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    // One File further on, in the extra room that szOsFile asked for.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->owner = self;
    // SQLite calls xClose on a file whose method table is set, even after a failed open. Cleared
    // first, it stays null unless the real open succeeds.
    file->file.pMethods = nullptr;
    // Called with the base and not with this wrapper, because the base's open reads its own fields
    // from the pointer it is given.
    const int rc = self->base_->xOpen(self->base_, name, file->real, flags, out_flags);
    if (rc == SQLITE_OK && file->real->pMethods != nullptr) {
      // Copying the real table before replacing its functions keeps its version number, from which
      // SQLite knows which of the later entries it may call.
      self->methods_ = *file->real->pMethods;
      self->base_methods_ = file->real->pMethods;
      set_forwarders(self->methods_);
      file->file.pMethods = &self->methods_;
    }
    return rc;
  }

  // The lambdas capture nothing, so they convert to the plain function pointers SQLite wants. They
  // find their way through the file handle instead: real(f) gives the handle beneath, and the call
  // goes through that handle's own table.
  static void set_forwarders(sqlite3_io_methods& m) {
    m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    };
    m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
    m.xSync = [](sqlite3_file* f, int flags) {
      // Counted before the call is passed on, so a sync that fails counts too.
      ++reinterpret_cast<File*>(f)->owner->syncs_;
      return real(f)->pMethods->xSync(real(f), flags);
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); };
    m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) {
      // The journal's handle is this file system's own: a sync through it is counted too.
      return real(f)->pMethods->xFileControl(real(f), op, a);
    };
    m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
    // The shared-memory calls are needed for the write-ahead log, through whose index connections
    // coordinate. Without them the durability test could not run in that mode.
    m.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), i, n, e, p);
    };
    m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); };
    m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return real(f)->pMethods->xFetch(real(f), o, n, p);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); };
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  // Open files point into this table, so the counter has to outlive them.
  sqlite3_io_methods methods_{};
  const sqlite3_io_methods* base_methods_ = nullptr;
  // Atomic, so that take() reads and clears the count in one step and loses no sync made in
  // between.
  std::atomic<int> syncs_{0};
};

TEST_F(StoreTest, EachWriteWaitsForTheDiskOnlyAsItsDurabilityAsks) {
  // Declared before the database on purpose: locals are destroyed in reverse order, so the
  // database closes its files while the counter still exists.
  SyncCounter syncs;
  auto db = open_ok(dir_ / "o.db", {.write_ahead = true});
  const auto tree = db.default_tree();
  ASSERT_TRUE(tree.insert("warm", "up").has_value());  // the log is made (and its folder synced) once
  (void)syncs.take();
  struct Case {
    std::string_view name;
    std::function<bool()> write;
    int syncs;
  };
  // The cases run in order on one database, and the expected counts depend on what earlier ones
  // left unsynced. The process writes cost nothing, the first flush then pays one sync for them,
  // and the second flush finds nothing left and pays none.
  const Case cases[] = {
      {"disk_insert", [&] { return tree.insert("a", "1").has_value(); }, 1},
      {"disk_batch",
       [&] {
         Batch b;
         // Two operations, one commit, one sync. Applied separately, they would cost two.
         b.insert(tree, "b", "2");
         b.remove(tree, "a");
         return db.apply(b).has_value();
       },
       1},
      {"process_insert", [&] { return tree.insert("c", "3", Durability::Process).has_value(); }, 0},
      {"process_remove", [&] { return tree.remove("c", Durability::Process).has_value(); }, 0},
      {"process_batch",
       [&] {
         Batch b;
         b.insert(tree, "d", "4");
         return db.apply(b, Durability::Process).has_value();
       },
       0},
      {"flush_after_process_writes", [&] { return db.flush().has_value(); }, 1},
      {"flush_with_nothing_unsynced", [&] { return db.flush().has_value(); }, 0},
      {"process_insert_inside_a_transaction_commits_with_it",
       [&] {
         auto end = db.transaction([&](Transaction& tx) -> std::expected<TransactionEnd, Error> {
           // Inside a transaction the weaker durability has no effect by itself. This insert
           // becomes durable with the commit, which waits for the disk once.
           if (auto r = tree.insert("e", "5", Durability::Process); !r) return std::unexpected(r.error());
           if (auto r = tx.insert(tree, "f", "6"); !r) return std::unexpected(r.error());
           return TransactionEnd::Commit;
         });
         return end.has_value() && *end == TransactionEnd::Commit;
       },
       1},
      {"disk_write_after_a_process_write_syncs_both",
       [&] { return tree.insert("g", "7", Durability::Process) && tree.insert("h", "8"); }, 1},
      {"nothing_left_for_flush_after_that", [&] { return db.flush().has_value(); }, 0},
      // Past the log's usual size a commit folds it back into the file (two more syncs): not
      // one that was spared the wait for the disk.
      {"process_writes_past_the_usual_log_size",
       [&] {
         // 600 values of 8192 bytes are 4,915,200 bytes of log, written without a single sync. The
         // next case pays for it: one sync for its own commit and two for folding the log back, 3
         // in all.
         for (int i = 0; i < 600; ++i)
           if (!tree.insert("big" + std::to_string(i), std::string(8192, 'p'), Durability::Process)) return false;
         return true;
       },
       0},
      {"the_next_disk_write_folds_the_log_back", [&] { return tree.insert("i", "9").has_value(); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write());
    // take() also resets the count, so each case is charged for its own syncs alone.
    EXPECT_EQ(syncs.take(), c.syncs);
  }
  // Besides the syncs the data has to be right, here for disk and process writes and for one made
  // inside the transaction.
  EXPECT_EQ(value_of(tree, "b"), "2");
  EXPECT_EQ(value_of(tree, "d"), "4");
  EXPECT_EQ(value_of(tree, "e"), "5");
  EXPECT_EQ(value_of(tree, "g"), "7");
}

std::string journal_mode_of(const std::filesystem::path& path) {
  auto raw = sqlite::Database::open(path).value();
  auto st = raw.prepare("PRAGMA journal_mode").value();
  if (!st.step().value()) return "";
  return st.column_text(0);
}

TEST_F(StoreTest, AFileInUseWithItsLogKeepsItForEveryOpenAndGoesBackToOneFileWhenFree) {
  const auto path = dir_ / "o.db";
  {
    auto logged = open_ok(path, {.write_ahead = true});
    // A process write stays in the log without a sync, and the second handle must find it there
    // all the same.
    ASSERT_TRUE(logged.default_tree().insert("k", "1", Durability::Process).has_value());
    // Another user of the file, opening it as it always has, while the first keeps it open.
    auto other = open_ok(path);
    EXPECT_EQ(value_of(other.default_tree(), "k"), "1");
    // The handle opened without write_ahead writes as well, and the first one must see the result,
    // so both have to be working with the same log.
    ASSERT_TRUE(other.default_tree().insert("k", "2").has_value());
    EXPECT_EQ(value_of(logged.default_tree(), "k"), "2");
    EXPECT_EQ(journal_mode_of(path), "wal");
  }
  { auto plain = open_ok(path); }
  EXPECT_EQ(journal_mode_of(path), "delete");
  for (const auto* suffix : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(path.string() + suffix));
  // The value survives the change of mode: it is "2", the last write made while the log was in
  // use.
  EXPECT_EQ(value_of(open_ok(path).default_tree(), "k"), "2");
}

TEST_F(StoreTest, ProcessWritesOutliveAKilledWriter) {
  const auto path = dir_ / "o.db";
  // Filled and closed before the fork, because an SQLite connection must not be carried into a
  // child process.
  make_populated(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: every write returned, then killed with no chance to close or sync anything.
    auto db = Database::open(path, {.write_ahead = true});
    // The child leaves through _exit, which skips the parent's exit handlers and buffered output.
    // The codes tell the stages apart: 2 for a failed open, 3 for a failed write and 4 if the kill
    // did not take effect.
    if (!db) ::_exit(2);
    const auto tree = db->default_tree();
    Batch batch;
    batch.insert(tree, "batched", "b");
    batch.remove(tree, "key0");
    // Stops at the first failure. The last write asks for the disk, so the log ends up holding
    // both kinds of commit.
    const bool written = tree.insert("single", "s", Durability::Process) &&
                         tree.insert("key1", "replaced", Durability::Process) &&
                         db->apply(batch, Durability::Process) && tree.insert("disk", "d");
    if (!written) ::_exit(3);
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only a death by signal proves that the writer had no chance to clean up. A normal exit means
  // one of the stages above failed, and its code is printed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
  // The log is still there, so nothing folded it back on the way out, and the open below has to
  // recover the writes from it.
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));

  auto db = open_ok(path);
  const auto tree = db.default_tree();
  EXPECT_EQ(value_of(tree, "single"), "s");
  EXPECT_EQ(value_of(tree, "key1"), "replaced");
  EXPECT_EQ(value_of(tree, "batched"), "b");
  EXPECT_EQ(value_of(tree, "key0"), std::nullopt);
  EXPECT_EQ(value_of(tree, "disk"), "d");
  // A key the child never touched, to show that the older contents came through recovery too.
  EXPECT_EQ(value_of(tree, "key2"), std::string(200, 'v'));
}

// ---- Errors ---------------------------------------------------------------------------------

TEST_F(StoreTest, DamagedFilesAreReportedAsCorrupt) {
  struct Case {
    std::string_view name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  // Each entry both makes the file and spoils it. The first ones damage bytes, the later ones are
  // valid SQLite files whose tables do not fit the store, and opening has to report both as
  // Corrupt.
  const Case cases[] = {
      {"garbage", [](const auto& p) { write_file(p, std::string(4096, 'x')); }},
      {"garbage_shorter_than_a_header", [](const auto& p) { write_file(p, "not a database"); }},
      {"truncated_to_half",
       [](const auto& p) {
         make_populated(p);
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       }},
      {"truncated_off_a_page",
       [](const auto& p) {
         make_populated(p);
         // Cuts exactly one page of 4096 bytes from the end, so the file is shorter than the page
         // count its header states.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 4096);
       }},
      {"page_overwritten_inside",
       [](const auto& p) {
         make_populated(p);
         // Opened for reading and writing together, which keeps the existing contents. Opening for
         // output alone would empty the file first.
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         // Offset 12,288 is the start of the fourth page, so the header in the first page stays
         // intact and the damage has to be found further in.
         f.seekp(4096 * 3);
         const std::string junk(4096, '\xa5');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }},
      // Sound pages, but tree tables of another shape: without the key as primary key every
      // insert would add a row and reads would answer any one of them.
      {"tree_without_primary_key",
       [](const auto& p) { run_sql(p, "CREATE TABLE tree_default (key BLOB NOT NULL, value BLOB NOT NULL)"); }},
      {"second_tree_without_primary_key",
       [](const auto& p) {
         // The default tree is sound here and the fault lies in another one, so checking the
         // default tree alone at open would miss it.
         make_populated(p);
         run_sql(p,
                 "CREATE TABLE tree_lastSystem (key BLOB, value BLOB);"
                 "INSERT INTO tree_lastSystem VALUES (x'01', x'02'), (x'01', x'03')");
       }},
      {"tree_keyed_by_its_value",
       [](const auto& p) { run_sql(p, "CREATE TABLE tree_default (key BLOB, value BLOB PRIMARY KEY)"); }},
      {"tree_with_an_extra_column",
       [](const auto& p) {
         run_sql(p, "CREATE TABLE tree_default (key BLOB PRIMARY KEY, value BLOB, extra INTEGER) WITHOUT ROWID");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file per case, so that no damage carries over into the next.
    const auto path = dir_ / (std::string(c.name) + ".db");
    c.damage(path);
    auto db = Database::open(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, ErrorKind::Corrupt) << db.error().text;
    EXPECT_FALSE(db.error().text.empty());
    // The message has to fit on one line, whatever SQLite reported underneath.
    EXPECT_EQ(db.error().text.find('\n'), std::string::npos);
  }
}

TEST_F(StoreTest, DatabaseLockedByAnotherConnectionIsTransient) {
  const auto path = dir_ / "o.db";
  // Opened before the lock is taken, so a live handle can be tested next to a new open. The short
  // time-out keeps the three blocked calls below quick.
  auto db = open_ok(path, {.busy_timeout = 20ms});
  ASSERT_TRUE(db.default_tree().insert("k", "v").has_value());

  auto holder = sqlite::Database::open(path).value();
  // In rollback mode an exclusive transaction shuts out readers as well as writers, so even the
  // plain get below has to fail.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE").has_value());

  // Opening has to look into the file too, and so it meets the same lock.
  auto second = Database::open(path, {.busy_timeout = 20ms});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ErrorKind::Transient) << second.error().text;
  auto read = db.default_tree().get("k");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::Transient);
  auto write = db.default_tree().insert("k", "w");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, ErrorKind::Transient);

  ASSERT_TRUE(holder.exec("COMMIT").has_value());
  // "v" and not "w": the refused write left nothing behind, and the handle works again once the
  // lock is gone.
  EXPECT_EQ(value_of(db.default_tree(), "k"), "v");
  EXPECT_TRUE(Database::open(path).has_value());
}

TEST_F(StoreTest, MissingParentFoldersAreCreated) {
  // Two folder levels are missing, so creating just the nearest one would not be enough.
  const auto path = dir_ / "ProgramData" / "VEXA" / "service.db";
  auto db = open_ok(path);
  ASSERT_TRUE(db.default_tree().insert("k", "v").has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(db.path(), path);
}

TEST_F(StoreTest, PathsThatCannotHoldADatabaseAreOther) {
  // A regular file where a folder is needed. In the first path it is the direct parent; in the
  // second a folder would have to be created beneath it. Neither is damage to a database, so the
  // kind must not be Corrupt.
  write_file(dir_ / "file", "x");
  for (const auto& path : {dir_ / "file" / "service.db", dir_ / "file" / "sub" / "service.db"}) {
    SCOPED_TRACE(path.string());
    auto db = Database::open(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, ErrorKind::Other) << db.error().text;
  }
}

// A folder where the file belongs can never open and is no live database: Corrupt, so that its
// owner sets it aside whole (with what it holds) and opens a fresh one in its place.
TEST_F(StoreTest, FolderInPlaceOfTheFileIsCorruptAndIsSetAsideWhole) {
  const auto path = dir_ / "service.db";
  std::filesystem::create_directories(path);
  // Something inside the folder, to show that it is moved with its contents and not emptied or
  // deleted.
  write_file(path / "kept.txt", "kept");
  auto db = Database::open(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, ErrorKind::Corrupt);
  EXPECT_EQ(db.error().text, "the database path is a folder, not a file");
  // A fixed time makes the target's name predictable: its seconds become the suffix.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto moved = quarantine(path, now, "service.db");
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(*moved, dir_ / "service.db.corrupt-1700000000");
  EXPECT_TRUE(std::filesystem::is_regular_file(*moved / "kept.txt"));
  // The path is free again after the move, so a new database can be made in its place.
  auto fresh = open_ok(path);
  ASSERT_TRUE(fresh.default_tree().insert("k", "v").has_value());
}

TEST(StoreErrorKind, OperatingSystemErrorsDecideOpenAndIoFailures) {
  struct Case {
    int code;
    int system_errno;
    ErrorKind want;
  };
  // The system's error decides only where SQLite's code leaves the cause open, for failed opens
  // and failed I/O. SQLITE_CORRUPT stays Corrupt even with EACCES beside it. Extended codes carry
  // their basic code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
  // SQLITE_BUSY, so both have to come out as Transient.
  const Case cases[] = {
      {SQLITE_CANTOPEN, EACCES, ErrorKind::PermissionDenied},
      {SQLITE_CANTOPEN, EPERM, ErrorKind::PermissionDenied},
      {SQLITE_CANTOPEN, EROFS, ErrorKind::PermissionDenied},
      {SQLITE_CANTOPEN, ENOENT, ErrorKind::Other},
      {SQLITE_CANTOPEN, ENOTDIR, ErrorKind::Other},
      {SQLITE_CANTOPEN, 0, ErrorKind::Other},
      {SQLITE_IOERR_READ, EACCES, ErrorKind::PermissionDenied},
      {SQLITE_IOERR_READ, EINTR, ErrorKind::Transient},
      {SQLITE_IOERR_READ, EAGAIN, ErrorKind::Transient},
      {SQLITE_IOERR_FSYNC, ETIMEDOUT, ErrorKind::Transient},
      {SQLITE_IOERR_WRITE, ENOSPC, ErrorKind::Other},
      {SQLITE_BUSY, 0, ErrorKind::Transient},
      {SQLITE_BUSY_SNAPSHOT, 0, ErrorKind::Transient},
      {SQLITE_LOCKED, 0, ErrorKind::Transient},
      {SQLITE_CORRUPT, EACCES, ErrorKind::Corrupt},
      {SQLITE_NOTADB, 0, ErrorKind::Corrupt},
      {SQLITE_READONLY, 0, ErrorKind::PermissionDenied},
      {SQLITE_FULL, 0, ErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.system_errno));
    EXPECT_EQ(sqlite::classify(c.code, c.system_errno), c.want);
  }
}

// Runs `probe` in a child process that has dropped root's rights (or as it is, when the tests
// do not run as root) and returns the child's exit code; nullopt when no unprivileged child
// could be made.
std::optional<int> exit_code_unprivileged(const std::function<int()>& probe) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The group is changed first, because a process that has given up root as its user may no
    // longer change it. Code 100 is reserved for a failure here, so probes must not return it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(probe());
  }
  int status = 0;
  // A child killed by a signal also gives nullopt, as it has no exit code to pass on.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return std::nullopt;
  return WEXITSTATUS(status);
}

// Lies apart from the codes made by exit_code_of and from the reserved 100, so a successful open
// cannot be taken for an error.
constexpr int kOpened = 50;
// Carries the error kind through the exit status, which holds just one byte. The offset of 10
// keeps it clear of the small codes that a process may end with for other reasons.
int exit_code_of(const Error& e) { return 10 + static_cast<int>(e.kind); }

TEST_F(StoreTest, DeniedFilesAndFoldersArePermissionDenied) {
  namespace fs = std::filesystem;
  // Lets the unprivileged child enter the folder, so that a denial comes from the file or
  // subfolder under test and not from the way to it.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // Unreadable database file.
  make_populated(dir_ / "secret.db");
  // Mode 0600: the child, running as another user, can neither read nor write it.
  fs::permissions(dir_ / "secret.db", fs::perms::owner_read | fs::perms::owner_write);
  // Readable but not writable database file.
  make_populated(dir_ / "readonly.db");
  fs::permissions(dir_ / "readonly.db",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A folder nobody else may enter, and one nobody else may write into.
  fs::create_directories(dir_ / "closed");
  // Mode 0700 keeps the child from entering, so it cannot even find out whether a file exists
  // inside.
  fs::permissions(dir_ / "closed", fs::perms::owner_all);
  fs::create_directories(dir_ / "unwritable");
  // Mode 0755: the child may enter and look around, but creating a database there is denied.
  fs::permissions(dir_ / "unwritable", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                           fs::perms::group_read | fs::perms::group_exec);

  struct Case {
    std::string_view name;
    std::function<int()> probe;
  };
  const auto open_probe = [](fs::path path) {
    // The inner lambda copies the path, because it is called after open_probe has returned and its
    // parameter is gone.
    return [path] {
      auto db = Database::open(path);
      return db ? kOpened : exit_code_of(db.error());
    };
  };
  const Case cases[] = {
      {"unreadable_file", open_probe(dir_ / "secret.db")},
      {"folder_not_enterable", open_probe(dir_ / "closed" / "service.db")},
      {"missing_parent_in_folder_not_enterable", open_probe(dir_ / "closed" / "VEXA" / "service.db")},
      {"file_in_folder_not_writable", open_probe(dir_ / "unwritable" / "service.db")},
      {"write_to_read_only_file",
       [path = dir_ / "readonly.db"] {
         // Accepts the denial at either point: the open itself may be refused, or the first write
         // after it.
         auto db = Database::open(path);
         if (!db) return exit_code_of(db.error());
         auto w = db->default_tree().insert("k", "v");
         return w ? kOpened : exit_code_of(w.error());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = exit_code_unprivileged(c.probe);
    // Skipping returns from the test, so the remaining cases are not tried either; without an
    // unprivileged child they would prove nothing.
    if (!code) GTEST_SKIP() << "no unprivileged child process available";
    EXPECT_EQ(*code, 10 + static_cast<int>(ErrorKind::PermissionDenied));
  }
}

// ---- Quarantine -----------------------------------------------------------------------------

TEST(StoreQuarantine, NameIsFileNameCorruptAndUnixSeconds) {
  struct Case {
    std::string_view name;
    std::filesystem::path db;
    std::chrono::system_clock::time_point now;
    std::filesystem::path want;
  };
  const auto at = [](std::int64_t s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); };
  // The name depends on the path, the time and the fallback alone, so these paths need not exist.
  // A time before 1970 becomes 0 instead of a negative number, and 7.999 seconds are cut to 7, not
  // rounded to 8. The fallback name steps in when the path has no file name or one that is not
  // valid UTF-8.
  const Case cases[] = {
      {"plain", "/data/VEXA/service.db", at(1700000000), "/data/VEXA/service.db.corrupt-1700000000"},
      {"before_1970", "/data/VEXA/service.db", at(-5), "/data/VEXA/service.db.corrupt-0"},
      {"sub_second_is_cut", "/d/options.db", at(7) + 999ms, "/d/options.db.corrupt-7"},
      {"name_not_utf8", "/d/\xff\xfe.db", at(3), "/d/service.db.corrupt-3"},
      {"no_name", "/d/", at(3), "/d/service.db.corrupt-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarantine_path(c.db, c.now, "service.db"), c.want);
  }
}

TEST_F(StoreTest, QuarantineMovesTheDatabaseWithItsSideFilesAndAFreshOpenSucceeds) {
  const auto path = dir_ / "service.db";
  write_file(path, std::string(4096, 'x'));
  // Quarantine is meant to follow an open that failed as Corrupt, so the test goes through that
  // step first.
  auto corrupt = Database::open(path);
  ASSERT_FALSE(corrupt.has_value());
  ASSERT_EQ(corrupt.error().kind, ErrorKind::Corrupt);
  // Side files as a crash would leave them (the failed open above deletes stray ones itself).
  write_file(path.string() + "-journal", "rollback data");
  write_file(path.string() + "-wal", "wal data");

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto moved = quarantine(path, now, "service.db");
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(*moved, dir_ / "service.db.corrupt-1700000000");
  // The damaged bytes must arrive unchanged, so that the copy can still be examined.
  EXPECT_EQ(read_file(*moved), std::string(4096, 'x'));
  EXPECT_EQ(read_file(moved->string() + "-journal"), "rollback data");
  EXPECT_EQ(read_file(moved->string() + "-wal"), "wal data");
  // The empty suffix stands for the database itself. A side file left behind would be taken by
  // SQLite as belonging to the fresh database of the same name.
  for (const auto* suffix : {"", "-journal", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(path.string() + suffix)) << suffix;

  auto fresh = open_ok(path);
  // The new database starts without entries: nothing from the one set aside may show up in it.
  auto all = fresh.default_tree().scan_prefix("");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE(fresh.default_tree().insert("k", "v").has_value());
}

TEST_F(StoreTest, QuarantinedCopyOfAHealthyDatabaseStillOpens) {
  const auto path = dir_ / "options.db";
  {
    // The block closes the database before its file is moved.
    auto db = open_ok(path);
    ASSERT_TRUE(db.default_tree().insert("k", "kept").has_value());
  }
  auto moved = quarantine(path, std::chrono::system_clock::time_point(std::chrono::seconds(9)), "options.db");
  ASSERT_TRUE(moved.has_value());
  // The copy opens under its new name with its contents intact, so quarantine moves a file without
  // altering it.
  auto copy = open_ok(*moved);
  EXPECT_EQ(value_of(copy.default_tree(), "k"), "kept");
}

TEST_F(StoreTest, QuarantineNeverReplacesAnEarlierCopyAndKeepsTheDatabaseWhole) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(42));
  const auto path = dir_ / "service.db";
  // The same path, time and fallback as in the calls below, so this is the very name quarantine
  // will want.
  const auto target = quarantine_path(path, now, "service.db");

  struct Case {
    std::string_view name;
    std::filesystem::path occupied;  // already exists before the quarantine
  };
  const Case cases[] = {
      {"copy_exists", target},
      {"copy_journal_exists", target.string() + "-journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, "corrupt");
    write_file(path.string() + "-journal", "rollback data");
    // In the first case the name for the database is taken, in the second just the name for its
    // journal.
    write_file(c.occupied, "earlier copy");

    auto moved = quarantine(path, now, "service.db");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().error, std::errc::file_exists);
    EXPECT_EQ(moved.error().quarantine_path, target);
    // In the second case the main file could have been moved, but its journal could not. Moving
    // one without the other would part the database from the data needed to roll it back, so both
    // have to stay in place.
    EXPECT_EQ(read_file(path), "corrupt");
    EXPECT_EQ(read_file(path.string() + "-journal"), "rollback data");
    EXPECT_EQ(read_file(c.occupied), "earlier copy");
    // Frees the name again; otherwise the first case's copy would still block the second, which
    // would then pass for the wrong reason.
    std::filesystem::remove(c.occupied);
  }
}

TEST_F(StoreTest, QuarantineOfAMissingDatabaseFails) {
  // Nothing was written to this test's folder, so there is no file to move, and that has to be
  // reported as an error rather than pass as done.
  auto moved = quarantine(dir_ / "service.db", std::chrono::system_clock::now(), "service.db");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(moved.error().text.empty());
}

}  // namespace
}  // namespace vexa::store
