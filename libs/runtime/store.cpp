#include "libs/runtime/store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "libs/runtime/utf8.h"

namespace vexa::store {

namespace detail {

// One open connection and what belongs to it. The mutex is recursive so that a transaction
// body's own calls (on its thread) run inside the transaction instead of deadlocking.
struct DatabaseState {
  std::filesystem::path path;
  std::recursive_mutex mutex;
  sqlite::Database db;                                            // guarded by mutex
  std::unordered_map<std::string, sqlite::Statement> statements;  // SQL text -> prepared; guarded
  std::unordered_set<std::string> trees;                          // names whose table exists; guarded
  // The file keeps a write-ahead log; false: a rollback journal (the file system has no shared
  // memory for the log's index), where every write is made durable on the disk.
  bool write_ahead = false;
  // A Process write committed since the log was last synced; guarded.
  bool unsynced = false;
  // A Process write is being committed; guarded.
  bool relaxed = false;
};

}  // namespace detail

namespace {

using detail::DatabaseState;
using Lock = std::lock_guard<std::recursive_mutex>;

Error other_error(std::string text) { return Error{ErrorKind::Other, SQLITE_MISUSE, std::move(text)}; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool is_valid_tree_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxTreeNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Tree names are checked above, so the quoted identifier cannot carry anything but the name.
std::string table_of(std::string_view tree) { return fmt::format("\"tree_{}\"", tree); }

// The smallest byte string above every string that starts with `prefix`; nullopt when there is
// none (the prefix is empty or all 0xff bytes).
std::optional<std::string> prefix_successor(std::string_view prefix) {
  std::string upper(prefix);
  while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xff) upper.pop_back();
  if (upper.empty()) return std::nullopt;
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  return upper;
}

// A cached statement, reset (bindings cleared) when the use ends however it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite::Statement& st) : st_(st) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() { st_.reset(); }
  sqlite::Statement* operator->() { return &st_; }

 private:
  sqlite::Statement& st_;
};

std::expected<sqlite::Statement*, Error> statement(DatabaseState& s, const std::string& sql) {
  if (auto it = s.statements.find(sql); it != s.statements.end()) return &it->second;
  auto prepared = s.db.prepare(sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return &s.statements.emplace(sql, std::move(*prepared)).first->second;
}

// A write transaction on the connection: BEGIN IMMEDIATE when none is open (taking the write
// lock up front, so two connections never deadlock halfway), a savepoint inside an open one.
// Rolls back unless committed.
class WriteScope {
 public:
  static std::expected<WriteScope, Error> begin(DatabaseState& s) {
    const bool outer = sqlite3_get_autocommit(s.db.handle()) != 0;
    if (auto r = s.db.exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT store_nested"); !r)
      return std::unexpected(std::move(r.error()));
    return WriteScope(s, outer);
  }
  WriteScope(WriteScope&& o) noexcept : s_(std::exchange(o.s_, nullptr)), outer_(o.outer_) {}
  WriteScope& operator=(WriteScope&&) = delete;
  ~WriteScope() {
    if (s_ == nullptr) return;
    if (outer_) {
      // A failed COMMIT may already have rolled back on its own.
      if (sqlite3_get_autocommit(s_->db.handle()) == 0) (void)s_->db.exec("ROLLBACK");
    } else {
      (void)s_->db.exec("ROLLBACK TO store_nested");
      (void)s_->db.exec("RELEASE store_nested");
    }
  }
  std::expected<void, Error> commit() {
    auto r = s_->db.exec(outer_ ? "COMMIT" : "RELEASE store_nested");
    if (r) s_ = nullptr;
    return r;
  }

 private:
  WriteScope(DatabaseState& s, bool outer) : s_(&s), outer_(outer) {}
  DatabaseState* s_;
  bool outer_;
};

std::expected<void, Error> create_tree(DatabaseState& s, std::string_view name) {
  if (!is_valid_tree_name(name)) return std::unexpected(other_error(fmt::format("invalid tree name \"{}\"", name)));
  if (s.trees.contains(std::string(name))) return {};
  auto r = s.db.exec(
      fmt::format("CREATE TABLE IF NOT EXISTS {} (key BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
                  table_of(name)));
  if (!r) return r;
  s.trees.emplace(name);
  return {};
}

// The operations below run with the state's lock held by the caller.

std::expected<std::optional<std::string>, Error> get_locked(DatabaseState& s, std::string_view tree,
                                                            std::string_view key) {
  auto st = statement(s, fmt::format("SELECT value FROM {} WHERE key = ?1", table_of(tree)));
  if (!st) return std::unexpected(std::move(st.error()));
  StatementUse use(**st);
  use->bind_blob(1, bytes_of(key));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(use->column_blob(0));
}

std::expected<void, Error> insert_locked(DatabaseState& s, std::string_view tree, std::string_view key,
                                         std::string_view value) {
  auto st = statement(s, fmt::format("INSERT OR REPLACE INTO {} (key, value) VALUES (?1, ?2)", table_of(tree)));
  if (!st) return std::unexpected(std::move(st.error()));
  StatementUse use(**st);
  return use->bind_blob(1, bytes_of(key)).bind_blob(2, bytes_of(value)).run();
}

std::expected<void, Error> remove_locked(DatabaseState& s, std::string_view tree, std::string_view key) {
  auto st = statement(s, fmt::format("DELETE FROM {} WHERE key = ?1", table_of(tree)));
  if (!st) return std::unexpected(std::move(st.error()));
  StatementUse use(**st);
  return use->bind_blob(1, bytes_of(key)).run();
}

std::expected<std::vector<Entry>, Error> scan_locked(DatabaseState& s, std::string_view tree, std::string_view prefix) {
  // A range on the primary key rather than LIKE/GLOB: byte-exact, and it walks the index.
  const auto upper = prefix_successor(prefix);
  auto st = statement(
      s, upper ? fmt::format("SELECT key, value FROM {} WHERE key >= ?1 AND key < ?2 ORDER BY key", table_of(tree))
               : fmt::format("SELECT key, value FROM {} WHERE key >= ?1 ORDER BY key", table_of(tree)));
  if (!st) return std::unexpected(std::move(st.error()));
  StatementUse use(**st);
  use->bind_blob(1, bytes_of(prefix));
  if (upper) use->bind_blob(2, bytes_of(*upper));
  std::vector<Entry> out;
  for (;;) {
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    out.push_back(Entry{use->column_blob(0), use->column_blob(1)});
  }
}

// Runs `fn` inside a write scope and commits when it succeeds.
template <class Fn>
auto in_write_scope(DatabaseState& s, Fn&& fn) -> decltype(fn()) {
  auto scope = WriteScope::begin(s);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto result = fn();
  if (!result) return result;
  if (auto c = scope->commit(); !c) return std::unexpected(std::move(c.error()));
  return result;
}

// Runs `fn` as one write of the given durability. A Process write outside an open transaction
// commits without waiting for the disk; inside one it joins that transaction, whose commit syncs.
// Syncing less is sound only with the write-ahead log: a power cut then loses a tail of commits,
// never the file's consistency; under a rollback journal every write stays a Disk write.
template <class Fn>
auto with_durability(DatabaseState& s, Durability durability, Fn&& fn) -> decltype(fn()) {
  const bool relaxed = durability == Durability::Process && s.write_ahead && sqlite3_get_autocommit(s.db.handle()) != 0;
  if (!relaxed) {
    auto result = fn();
    // A synced commit of the log also syncs every earlier frame of it.
    if (result && sqlite3_get_autocommit(s.db.handle()) != 0) s.unsynced = false;
    return result;
  }
  if (auto r = s.db.exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(std::move(r.error()));
  s.relaxed = true;
  auto result = fn();
  s.relaxed = false;
  auto restored = s.db.exec("PRAGMA synchronous = FULL");
  if (result) s.unsynced = true;
  if (!restored) return std::unexpected(std::move(restored.error()));
  return result;
}

Error filesystem_error(const std::filesystem::path& folder, const std::error_code& ec) {
  return Error{sqlite::classify(SQLITE_CANTOPEN, ec.value()), SQLITE_CANTOPEN,
               fmt::format("cannot create folder {}: {}", folder.string(), ec.message()), ec.value()};
}

// SQLite answers a refused creation by retrying read-only and reports that attempt's ENOENT,
// which hides the reason (EACCES, EROFS). Creating the file first keeps the reason; an empty
// file is an empty database to SQLite. Append mode never truncates a file a racer just made.
std::expected<void, Error> create_file_if_missing(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) return {};
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    const int err = errno;
    return std::unexpected(
        Error{sqlite::classify(SQLITE_CANTOPEN, err), SQLITE_CANTOPEN,
              fmt::format("unable to create database file: {}", std::generic_category().message(err)), err});
  }
  std::fclose(f);
  return {};
}

// A folder (or a socket, a device) where the database file belongs can never open, and cannot be
// a live database another connection uses: it is as damaged as a corrupt file, and callers set it
// aside the same way. A link is left to SQLite: what it points to is not this store's to judge.
std::optional<Error> not_a_database_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
      std::filesystem::is_symlink(status))
    return std::nullopt;
  return Error{ErrorKind::Corrupt, SQLITE_CANTOPEN,
               std::filesystem::is_directory(status) ? "the database path is a folder, not a file"
                                                     : "the database path is not a file"};
}

Error corrupt_error(std::string detail) {
  // The integrity report comes in lines; error texts end up inside one log line.
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  return Error{ErrorKind::Corrupt, SQLITE_CORRUPT, "database disk image is malformed: " + std::move(detail)};
}

// Every tree table must have the shape `create_tree` gives it: the columns key and value, with
// key the sole primary key. A table without that key takes every insert as a new row and answers
// reads with any one of them, so a file holding one was not written by this store as it is and
// counts as corrupt (set aside whole, never repaired in place).
std::expected<void, Error> check_tree_shapes(DatabaseState& s) {
  auto tables = s.db.prepare(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'tree\\_%' ESCAPE '\\' ORDER BY name");
  if (!tables) return std::unexpected(std::move(tables.error()));
  std::vector<std::string> names;
  for (;;) {
    auto row = tables->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    names.push_back(tables->column_text(0));
  }
  for (const auto& name : names) {
    auto columns = s.db.prepare("SELECT lower(name), pk FROM pragma_table_info(?1)");
    if (!columns) return std::unexpected(std::move(columns.error()));
    columns->bind(1, std::string_view(name));
    bool key_is_primary = false;
    bool has_value = false;
    int count = 0;
    for (;;) {
      auto row = columns->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      ++count;
      const auto column = columns->column_text(0);
      const auto pk = columns->column_int64(1);
      if (column == "key" && pk == 1) key_is_primary = true;
      if (column == "value" && pk == 0) has_value = true;
    }
    if (count != 2 || !key_is_primary || !has_value)
      return std::unexpected(
          corrupt_error(fmt::format("table {} is not a tree (columns key and value, key the primary key)", name)));
  }
  return {};
}

// The log is folded back into the file once it holds this many pages (SQLite's own default)...
constexpr int kCheckpointPages = 1000;
// ...but not by a commit that was spared the wait for the disk, unless the log has grown past this.
constexpr int kRelaxedCheckpointPages = 4 * kCheckpointPages;

// Called by SQLite after each commit in write-ahead mode, in place of its own automatic
// checkpoint: a checkpoint syncs the log and the file, which a Process write must not wait for.
// The next Disk write (or the last close) folds the log back in.
int after_commit(void* context, sqlite3* db, const char* schema, int pages) {
  const auto& s = *static_cast<const DatabaseState*>(context);
  if (pages < (s.relaxed ? kRelaxedCheckpointPages : kCheckpointPages)) return SQLITE_OK;
  // Passive: a checkpoint that readers hold back does what it can and is tried again next time.
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

std::expected<void, Error> configure(DatabaseState& s, const OpenOptions& options) {
  sqlite3* h = s.db.handle();
  // The file may come from anywhere: no schema-defined code, no writes to SQLite's own tables,
  // and extra page checks so damage is reported as corruption rather than misread.
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (auto r = s.db.exec("PRAGMA cell_size_check = ON"); !r) return r;

  // The write-ahead log, when asked for, synced at each commit: one sync of the log per write
  // (the folder once, when the log is created), against a rollback journal's two journal syncs,
  // the file's and the folder's. A power cut loses no commit that returned; the log and its index
  // ("-wal", "-shm") lie beside the file while it is open and are folded back into it when the
  // last connection closes. Otherwise a rollback journal, deleted at each commit, with the folder
  // synced after (EXTRA), which makes a commit in that mode survive a power cut. A file that is
  // in use in write-ahead mode stays in it (leaving it needs every other connection gone), and
  // a file system without the shared memory the log's index needs keeps the rollback journal.
  // The journal mode the pragma leaves the file in; an error when it could not be told.
  const auto set_mode = [&](const char* sql) -> std::expected<std::string, Error> {
    auto mode = s.db.prepare(sql);
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto row = mode->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return *row ? mode->column_text(0) : std::string();
  };
  auto chosen = set_mode(options.write_ahead ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
  // Leaving write-ahead mode needs every other connection gone: one still there keeps it.
  if (!chosen && !options.write_ahead && chosen.error().kind == ErrorKind::Transient)
    chosen = set_mode("PRAGMA journal_mode");
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  s.write_ahead = *chosen == "wal";
  if (!s.write_ahead && *chosen != "delete") {
    if (auto r = s.db.exec("PRAGMA journal_mode = DELETE"); !r) return r;
  }
  if (auto r = s.db.exec(s.write_ahead ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = EXTRA"); !r) return r;
  if (s.write_ahead) {
    sqlite3_wal_hook(h, &after_commit, &s);
    // A log that grew past the usual size goes back to it when it is next started over.
    if (auto r = s.db.exec("PRAGMA journal_size_limit = 4194304"); !r) return r;
  }

  if (options.verify) {
    auto check = s.db.prepare("PRAGMA quick_check(1)");
    if (!check) return std::unexpected(std::move(check.error()));
    auto first = check->step();
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first && check->column_text(0) != "ok") return std::unexpected(corrupt_error(check->column_text(0)));
  }
  if (auto r = check_tree_shapes(s); !r) return r;
  return create_tree(s, kDefaultTree);
}

// SQLite's side files of a database, by the suffix after the database's file name.
constexpr std::array<std::string_view, 3> kSideFileSuffixes = {"-journal", "-wal", "-shm"};

// Whether anything (a dangling link included) exists at the path; an error when that cannot be told.
std::expected<bool, std::error_code> occupied(const std::filesystem::path& p) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(p, ec).type();
  if (type == std::filesystem::file_type::not_found) return false;
  if (ec) return std::unexpected(ec);
  return true;
}

std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
  auto out = p;
  out += suffix;
  return out;
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Corrupt: return "Corrupt";
    case ErrorKind::Transient: return "Transient";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

// ---- Database -----------------------------------------------------------------------------

std::expected<Database, Error> Database::open(const std::filesystem::path& path, OpenOptions options) {
  if (auto occupant = not_a_database_file(path)) return std::unexpected(std::move(*occupant));
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(filesystem_error(folder, ec));
  }
  if (auto created = create_file_if_missing(path); !created) return std::unexpected(std::move(created.error()));
  auto db = sqlite::Database::open(
      path, sqlite::OpenOptions{
                .create = true, .read_only = false, .busy_timeout_ms = static_cast<int>(options.busy_timeout.count())});
  if (!db) return std::unexpected(std::move(db.error()));

  auto state = std::make_shared<DatabaseState>();
  state->path = path;
  state->db = std::move(*db);
  if (auto r = configure(*state, options); !r) return std::unexpected(std::move(r.error()));
  return Database(std::move(state));
}

Tree Database::default_tree() const { return Tree(state_, std::string(kDefaultTree)); }

std::expected<Tree, Error> Database::open_tree(std::string_view name) const {
  Lock lock(state_->mutex);
  if (auto r = create_tree(*state_, name); !r) return std::unexpected(std::move(r.error()));
  return Tree(state_, std::string(name));
}

std::expected<void, Error> Database::apply(const Batch& batch, Durability durability) const {
  for (const auto& op : batch.ops_) {
    if (op.owner != state_)
      return std::unexpected(other_error(fmt::format("batch names tree \"{}\" of another database", op.tree)));
  }
  Lock lock(state_->mutex);
  return with_durability(*state_, durability, [&] {
    return in_write_scope(*state_, [&]() -> std::expected<void, Error> {
      for (const auto& op : batch.ops_) {
        auto r =
            op.value ? insert_locked(*state_, op.tree, op.key, *op.value) : remove_locked(*state_, op.tree, op.key);
        if (!r) return r;
      }
      return {};
    });
  });
}

std::expected<TransactionEnd, Error> Database::transaction(const TransactionBody& body) const {
  Lock lock(state_->mutex);
  auto scope = WriteScope::begin(*state_);
  if (!scope) return std::unexpected(std::move(scope.error()));
  Transaction tx(state_.get());
  auto end = body(tx);
  if (!end || *end == TransactionEnd::Abort) return end;  // the scope rolls back
  if (auto c = scope->commit(); !c) return std::unexpected(std::move(c.error()));
  if (sqlite3_get_autocommit(state_->db.handle()) != 0) state_->unsynced = false;
  return TransactionEnd::Commit;
}

std::expected<void, Error> Database::flush() const {
  Lock lock(state_->mutex);
  if (!state_->db.is_open()) return std::unexpected(other_error("database is closed"));
  if (!state_->unsynced) return {};
  // The log's own file, synced as a commit of Disk durability would have synced it.
  sqlite3_file* log = nullptr;
  if (const int rc = sqlite3_file_control(state_->db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
      rc != SQLITE_OK)
    return std::unexpected(Error{sqlite::classify(rc), rc, sqlite3_errstr(rc)});
  if (log != nullptr && log->pMethods != nullptr) {
    if (const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
      return std::unexpected(Error{sqlite::classify(rc, errno), rc, sqlite3_errstr(rc), errno});
  }
  state_->unsynced = false;
  return {};
}

const std::filesystem::path& Database::path() const { return state_->path; }

// ---- Tree ---------------------------------------------------------------------------------

std::expected<std::optional<std::string>, Error> Tree::get(std::string_view key) const {
  Lock lock(state_->mutex);
  return get_locked(*state_, name_, key);
}

std::expected<void, Error> Tree::insert(std::string_view key, std::string_view value, Durability durability) const {
  Lock lock(state_->mutex);
  return with_durability(*state_, durability, [&] { return insert_locked(*state_, name_, key, value); });
}

std::expected<void, Error> Tree::remove(std::string_view key, Durability durability) const {
  Lock lock(state_->mutex);
  return with_durability(*state_, durability, [&] { return remove_locked(*state_, name_, key); });
}

std::expected<std::vector<Entry>, Error> Tree::scan_prefix(std::string_view prefix) const {
  Lock lock(state_->mutex);
  return scan_locked(*state_, name_, prefix);
}

std::expected<CasOutcome, Error> Tree::compare_and_swap(std::string_view key, std::optional<std::string_view> expected,
                                                        std::optional<std::string_view> desired) const {
  Lock lock(state_->mutex);
  return in_write_scope(*state_, [&]() -> std::expected<CasOutcome, Error> {
    auto current = get_locked(*state_, name_, key);
    if (!current) return std::unexpected(std::move(current.error()));
    const bool matches = current->has_value() == expected.has_value() && (!expected || **current == *expected);
    if (!matches) return CasOutcome{false, std::move(*current)};
    auto r = desired ? insert_locked(*state_, name_, key, *desired) : remove_locked(*state_, name_, key);
    if (!r) return std::unexpected(std::move(r.error()));
    return CasOutcome{true, std::nullopt};
  });
}

// ---- Batch and Transaction ----------------------------------------------------------------

void Batch::insert(const Tree& tree, std::string_view key, std::string_view value) {
  ops_.push_back(Op{tree.state_, tree.name_, std::string(key), std::string(value)});
}

void Batch::remove(const Tree& tree, std::string_view key) {
  ops_.push_back(Op{tree.state_, tree.name_, std::string(key), std::nullopt});
}

std::expected<void, Error> Transaction::check_owner(const Tree& tree) const {
  if (tree.state_.get() != owner_)
    return std::unexpected(
        other_error(fmt::format("transaction used with tree \"{}\" of another database", tree.name_)));
  return {};
}

std::expected<std::optional<std::string>, Error> Transaction::get(const Tree& tree, std::string_view key) {
  if (auto r = check_owner(tree); !r) return std::unexpected(std::move(r.error()));
  return tree.get(key);
}

std::expected<void, Error> Transaction::insert(const Tree& tree, std::string_view key, std::string_view value) {
  if (auto r = check_owner(tree); !r) return r;
  return tree.insert(key, value);
}

std::expected<void, Error> Transaction::remove(const Tree& tree, std::string_view key) {
  if (auto r = check_owner(tree); !r) return r;
  return tree.remove(key);
}

std::expected<std::vector<Entry>, Error> Transaction::scan_prefix(const Tree& tree, std::string_view prefix) {
  if (auto r = check_owner(tree); !r) return std::unexpected(std::move(r.error()));
  return tree.scan_prefix(prefix);
}

// ---- Quarantine ---------------------------------------------------------------------------

std::filesystem::path quarantine_path(const std::filesystem::path& database_path,
                                      std::chrono::system_clock::time_point now, std::string_view fallback_file_name) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string name = database_path.filename().string();
  if (name.empty() || !is_utf8(name)) name = fallback_file_name;
  return database_path.parent_path() / fmt::format("{}.corrupt-{}", name, std::max<std::int64_t>(seconds, 0));
}

std::expected<std::filesystem::path, QuarantineError> quarantine(const std::filesystem::path& database_path,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::string_view fallback_file_name) {
  const auto target = quarantine_path(database_path, now, fallback_file_name);
  const auto fail = [&](std::error_code ec, std::string text) {
    return std::unexpected(QuarantineError{target, ec, std::move(text)});
  };

  // rename() replaces an existing file; an earlier quarantined copy must never be lost.
  const auto exists = std::make_error_code(std::errc::file_exists);
  if (auto taken = occupied(target); !taken || *taken) {
    const auto ec = taken ? exists : taken.error();
    return fail(ec, ec.message());
  }
  std::error_code ec;
  std::filesystem::rename(database_path, target, ec);
  if (ec) return fail(ec, ec.message());

  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved = {{database_path, target}};
  for (const auto suffix : kSideFileSuffixes) {
    const auto from = with_suffix(database_path, suffix);
    const auto to = with_suffix(target, suffix);
    auto present = occupied(from);
    if (present && !*present) continue;
    if (!present) {
      ec = present.error();
    } else if (auto taken = occupied(to); !taken || *taken) {
      ec = taken ? exists : taken.error();
    } else {
      std::filesystem::rename(from, to, ec);
    }
    if (ec) {
      // Put back what moved so the database and its journal stay together under the old name.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ignored;
        std::filesystem::rename(it->second, it->first, ignored);
      }
      return fail(ec, fmt::format("{} ({})", ec.message(), from.filename().string()));
    }
    moved.emplace_back(from, to);
  }
  return target;
}

}  // namespace vexa::store
