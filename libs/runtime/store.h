#pragma once
// The key-value store behind the service database (`service.db`) and the desktop program's option
// database: named trees of byte-string keys and values, kept in one SQLite file (one table per tree).
//
// Handles and threads. `Database` is a cheap shared handle: copies address the same open
// connection and any thread may use any copy. Calls on one open database are serialised by its
// lock; a transaction body runs with that lock held, so other threads wait until it ends, while
// the body's own thread may keep using the database (its calls join the transaction). Two
// databases opened separately on the same file (a second `open`, or another process) are
// separate connections coordinated by SQLite's file locks: a call waits up to `busy_timeout`
// for the other connection and then fails `Transient`.
//
// Durability. Every write commits on its own (or with its batch or transaction) with full
// syncs, so a write that returned success is on disk. Under a write-ahead log
// (`OpenOptions::write_ahead`) a write may ask for less (`Durability::Process`): it returns once
// the operating system holds it, which survives the end of this process however it ends (kill -9
// included) but not a power cut. A power cut loses such writes from the last sync on, whole and
// in order (the file stays consistent, every Disk write stays); `flush` syncs them. Under a
// rollback journal every write is a Disk write.
//
// Side files. The rollback journal ("<file>-journal") exists only while a write is in flight, or
// after a crash, when it holds the data that undoes the interrupted write. A write-ahead log
// ("<file>-wal") and its index ("<file>-shm") lie beside the file while it is open; the last
// connection to close folds the log back in and removes both; after a crash the log holds
// committed writes, which the next open reads. `quarantine` moves every side file together with
// the database, so a corrupt database is set aside whole and its copy can still be opened.
//
// Errors carry the kind a caller acts on: Corrupt (move the file aside with `quarantine` and
// open a fresh one; also a folder or anything else but a file or a link at the database's path,
// which no connection can have open), Transient (SQLite busy or locked; an interrupted or timed-out read), and
// PermissionDenied (the operating system refused the file or folder: EACCES, EPERM, EROFS; or
// SQLite refused a write to a read-only database). Everything else is Other, for example a path
// whose parent is a regular file. The service retries Transient and PermissionDenied opens;
// the desktop program retries every open failure but Corrupt.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "libs/runtime/sqlite.h"

namespace vexa::store {

// The store's product name, as error texts of the database's users print it
// ("failed to open SQLite database at ...", "SQLite unavailable: ...").
inline constexpr std::string_view kStoreName = "SQLite";
// The tree that `Database::default_tree` returns; `open_tree(kDefaultTree)` is the same tree.
inline constexpr std::string_view kDefaultTree = "default";
// Tree names: 1 to 64 characters of A-Z, a-z, 0-9 and '_'.
inline constexpr std::size_t kMaxTreeNameLength = 64;

using ErrorKind = sqlite::ErrorKind;
// `text` is the store's own message ("database disk image is malformed", "database is locked",
// "unable to open database file: Permission denied"); it never repeats the database path.
using Error = sqlite::Error;

[[nodiscard]] std::string_view kind_name(ErrorKind kind);  // "Corrupt", "Transient", ...

// Keys and values are byte strings held in std::string; ordering is by unsigned byte value,
// a key before every longer key that starts with it.
struct Entry {
  std::string key;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct CasOutcome {
  bool swapped = false;
  // When not swapped: the value found instead of the expected one (nullopt: the key was absent).
  std::optional<std::string> current;
};

enum class TransactionEnd : std::uint8_t { Commit, Abort };

// How far a write has got when it returns.
enum class Durability : std::uint8_t {
  // On the disk: a power cut keeps it.
  Disk,
  // Held by the operating system: the end of this process, however it ends, keeps it; a power cut
  // may lose it (with every later Process write, never an earlier write). Costs no wait for the
  // disk. Inside an open transaction a write is as durable as that transaction's commit (Disk).
  Process,
};

struct OpenOptions {
  // How long a call waits for another connection's lock before failing Transient.
  std::chrono::milliseconds busy_timeout{2000};
  // Check every page's structure at open, so that a damaged file reports Corrupt there rather
  // than on some later read. Costs one pass over the file (milliseconds for these databases).
  bool verify = true;
  // Keep a write-ahead log rather than a rollback journal (see Durability and Side files above):
  // commits sync once, Process writes wait for no disk, and readers read while another
  // connection writes. The choice stays with the file: a later open without it leaves a file in
  // use in write-ahead mode as it is and switches an unused one back.
  bool write_ahead = false;
};

namespace detail {
struct DatabaseState;
}

class Database;
class Transaction;

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A named tree of one database. Cheap to copy; keeps the database open.
class Tree {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, Error> get(std::string_view key) const;
  // Stores the value under the key, replacing any old value.
  [[nodiscard]] std::expected<void, Error> insert(std::string_view key, std::string_view value,
                                                  Durability durability = Durability::Disk) const;
  [[nodiscard]] std::expected<void, Error> insert(std::string_view key, std::span<const std::uint8_t> value,
                                                  Durability durability = Durability::Disk) const {
    return insert(key, as_chars(value), durability);
  }
  // Removing an absent key succeeds.
  [[nodiscard]] std::expected<void, Error> remove(std::string_view key, Durability durability = Durability::Disk) const;
  // Every entry whose key begins with the prefix bytes, in ascending key order ("" walks all).
  [[nodiscard]] std::expected<std::vector<Entry>, Error> scan_prefix(std::string_view prefix) const;
  // Atomically: when the key holds `expected` (nullopt: absent), store `desired` (nullopt:
  // remove); otherwise change nothing and report what the key holds.
  [[nodiscard]] std::expected<CasOutcome, Error> compare_and_swap(std::string_view key,
                                                                  std::optional<std::string_view> expected,
                                                                  std::optional<std::string_view> desired) const;

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  friend class Database;
  friend class Batch;
  friend class Transaction;
  Tree(std::shared_ptr<detail::DatabaseState> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  std::shared_ptr<detail::DatabaseState> state_;
  std::string name_;
};

// Inserts and removals across trees of one database, applied all-or-nothing by `Database::apply`
// in the order they were added.
class Batch {
 public:
  void insert(const Tree& tree, std::string_view key, std::string_view value);
  void insert(const Tree& tree, std::string_view key, std::span<const std::uint8_t> value) {
    insert(tree, key, as_chars(value));
  }
  void remove(const Tree& tree, std::string_view key);
  [[nodiscard]] bool empty() const { return ops_.empty(); }
  [[nodiscard]] std::size_t size() const { return ops_.size(); }

 private:
  friend class Database;
  struct Op {
    std::shared_ptr<detail::DatabaseState> owner;
    std::string tree;
    std::string key;
    std::optional<std::string> value;  // nullopt: remove
  };
  std::vector<Op> ops_;
};

// What a transaction body reads and writes through; valid only during the body.
class Transaction {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, Error> get(const Tree& tree, std::string_view key);
  [[nodiscard]] std::expected<void, Error> insert(const Tree& tree, std::string_view key, std::string_view value);
  [[nodiscard]] std::expected<void, Error> insert(const Tree& tree, std::string_view key,
                                                  std::span<const std::uint8_t> value) {
    return insert(tree, key, as_chars(value));
  }
  [[nodiscard]] std::expected<void, Error> remove(const Tree& tree, std::string_view key);
  [[nodiscard]] std::expected<std::vector<Entry>, Error> scan_prefix(const Tree& tree, std::string_view prefix);

 private:
  friend class Database;
  explicit Transaction(const detail::DatabaseState* owner) : owner_(owner) {}
  [[nodiscard]] std::expected<void, Error> check_owner(const Tree& tree) const;
  const detail::DatabaseState* owner_;
};

// The body decides: Commit, Abort (everything it wrote is rolled back and the transaction
// reports Abort), or an error (rolled back, passed on). A body that throws is rolled back too.
using TransactionBody = std::function<std::expected<TransactionEnd, Error>(Transaction&)>;

class Database {
 public:
  // Opens the database at `path`, creating the file and any missing parent folders.
  [[nodiscard]] static std::expected<Database, Error> open(const std::filesystem::path& path, OpenOptions options = {});

  [[nodiscard]] Tree default_tree() const;
  // Opens the named tree, creating it when it does not exist.
  [[nodiscard]] std::expected<Tree, Error> open_tree(std::string_view name) const;

  // Applies every operation of the batch or none. Trees of another database are refused.
  [[nodiscard]] std::expected<void, Error> apply(const Batch& batch, Durability durability = Durability::Disk) const;
  // Runs the body in one write transaction (other connections wait until it ends). Returns how
  // the body ended: Commit (committed) or Abort (rolled back).
  [[nodiscard]] std::expected<TransactionEnd, Error> transaction(const TransactionBody& body) const;
  // Puts every write of this connection on the disk: syncs the Process writes made since the
  // last sync (nothing to do when there are none). Fails for a database that cannot be used.
  [[nodiscard]] std::expected<void, Error> flush() const;

  [[nodiscard]] const std::filesystem::path& path() const;

 private:
  explicit Database(std::shared_ptr<detail::DatabaseState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::DatabaseState> state_;
};

// Setting a corrupt database aside. Every handle to it must be released first.
struct QuarantineError {
  std::filesystem::path quarantine_path;
  std::error_code error;
  std::string text;  // the file-system error, with the side file's name when one failed to move
};

// "<file name>.corrupt-<Unix seconds>" in the database's folder; seconds before 1970 count as
// 0; `fallback_file_name` stands in for a file name that is missing or not valid UTF-8.
[[nodiscard]] std::filesystem::path quarantine_path(const std::filesystem::path& database_path,
                                                    std::chrono::system_clock::time_point now,
                                                    std::string_view fallback_file_name);

// Renames the database to `quarantine_path(...)` together with its side files ("-journal",
// "-wal", "-shm", each keeping its suffix after the new name), and returns the new path. An
// existing file under the new name is never replaced. When a side file cannot be moved, the
// files already moved are moved back and the error is returned, so the database stays whole.
[[nodiscard]] std::expected<std::filesystem::path, QuarantineError> quarantine(
    const std::filesystem::path& database_path, std::chrono::system_clock::time_point now,
    std::string_view fallback_file_name);

}  // namespace vexa::store
