/*
 * Wraps SQLite connections, statements and transactions so that handles are released by
 * destructors and failures come back as classified `Error` values. Compiled statements circulate:
 * `prepare` takes one out of the connection's cache or compiles it, and the Statement's destructor
 * puts it back or finalises it. The cache is shared between the connection and its statements, so
 * a statement that outlives its connection can still see that the connection has closed.
 * Transactions run through the same path, reusing their compiled BEGIN, COMMIT and ROLLBACK.
 */
#include "libs/runtime/sqlite.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <sqlite3.h>

namespace vexa::sqlite {

namespace detail {

// The statements a connection keeps for reuse, oldest first; the oldest goes when it is full.
struct StatementCache {
  static constexpr std::size_t kCapacity = 32;
  struct Kept {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db = nullptr;  // null once the connection has closed
  std::vector<Kept> kept;

  // Removes the entry it returns, so a statement is never both kept and in use. Preparing the same
  // text twice at once therefore compiles it twice, and both may later be kept side by side.
  sqlite3_stmt* take(std::string_view sql, std::string& text_out) {
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if (it->sql != sql) continue;
      sqlite3_stmt* stmt = it->stmt;
      text_out = std::move(it->sql);
      // `base()` of a reverse iterator points one past its element, hence the `next`: with three
      // kept and `it` on the last, this erases index 2. The text has to be moved out before this.
      kept.erase(std::next(it).base());
      return stmt;
    }
    return nullptr;
  }
  void keep(std::string sql, sqlite3_stmt* stmt) {
    // An unreset statement could hold its read transaction open while it sits in the cache.
    // Resetting leaves bindings in place, so they are cleared separately.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (kept.size() >= kCapacity) {
      sqlite3_finalize(kept.front().stmt);
      kept.erase(kept.begin());
    }
    kept.push_back(Kept{std::move(sql), stmt});
  }
  void close() {
    for (auto& k : kept) sqlite3_finalize(k.stmt);
    kept.clear();
    // Tells statements still out to finalise themselves instead of coming back.
    db = nullptr;
  }
};

}  // namespace detail

namespace {

bool carries_system_errno(int code) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ, 266, gives 10,
  // SQLITE_IOERR.
  const int primary = code & 0xff;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR;
}

// Call it before anything else uses the connection, since the details are read from the
// connection's last error. Without a connection, `code` alone supplies the text.
Error make_error(sqlite3* db, int code) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const int system_errno = db != nullptr && carries_system_errno(extended) ? sqlite3_system_errno(db) : 0;
  if (system_errno != 0) text += ": " + std::generic_category().message(system_errno);
  return Error{classify(extended, system_errno), extended, std::move(text), system_errno};
}

}  // namespace

ErrorKind classify(int sqlite_code, int system_errno) {
  if (system_errno != 0 && carries_system_errno(sqlite_code)) {
    switch (system_errno) {
      case EACCES:
      case EPERM:
      case EROFS: return ErrorKind::PermissionDenied;
      case EINTR:
      case EAGAIN:
      case ETIMEDOUT: return ErrorKind::Transient;
      default: break;
    }
  }
  // Other numbers, such as ENOENT, fall back to the SQLite code alone.
  return classify(sqlite_code);
}

ErrorKind classify(int sqlite_code) {
  switch (sqlite_code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ErrorKind::Corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::Transient;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return ErrorKind::PermissionDenied;
    case SQLITE_CANTOPEN:
      // An unreadable file and a missing folder both land here; EACCES is the common cause.
      return ErrorKind::Other;
    default: return ErrorKind::Other;
  }
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr && home_->db != nullptr && !failed_)
    home_->keep(std::move(sql_), stmt_);
  else
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away afterwards.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob is still a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  // SQLite binds NULL for a null pointer, which an empty span may hold.
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Stays set through `reset`, so one failed step keeps this statement out of the cache for good.
  failed_ = true;
  return std::unexpected(make_error(db_, rc));
}

std::expected<void, Error> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

// Needed between runs: SQLite refuses new bindings on a statement that has been stepped and not
// reset. Parameters not bound again read as NULL.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
std::string Statement::column_text(int column) const {
  // Fetch the text before its length: the call may convert the value to UTF-8, which changes the
  // byte count. NULL comes back as an empty string; `is_null` tells the two apart.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}
std::string Statement::column_blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

Database::Database(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) { cache_->db = db; }

Database::~Database() {
  // Kept statements go first, because `sqlite3_close_v2` leaves the connection open until its last
  // statement is finalised.
  if (cache_ != nullptr) cache_->close();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::expected<Database, Error> Database::open(const std::filesystem::path& path, OpenOptions options) {
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Read-only wins over `create`.
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; the error is read from it
    // before it is closed.
    Error err = make_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  // From here `out` owns the connection, so a failed probe closes it on return.
  Database out(db);
  // Opening is lazy in SQLite: read the schema now so a corrupt or foreign file fails here.
  if (auto probe = out.exec("SELECT count(*) FROM sqlite_master"); !probe) return std::unexpected(probe.error());
  return out;
}

std::expected<void, Error> Database::exec(std::string_view sql) {
  // `sqlite3_exec` needs a terminated string, which a view does not promise.
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error err = make_error(db_, rc);
    if (message != nullptr) {
      err.text = message;
      sqlite3_free(message);
    }
    return std::unexpected(std::move(err));
  }
  return {};
}

std::expected<Statement, Error> Database::prepare(std::string_view sql) {
  std::string text;
  // Texts match byte for byte, so a difference in case or spacing compiles a separate statement.
  if (cache_ != nullptr)
    if (sqlite3_stmt* kept = cache_->take(sql, text)) return Statement(kept, db_, cache_, std::move(text));
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(make_error(db_, rc));
  // Text without a statement (blank, a comment) compiles to nothing: there is nothing to keep.
  if (stmt == nullptr) return Statement(nullptr, db_, nullptr, {});
  return Statement(stmt, db_, cache_, std::string(sql));
}

std::size_t Database::kept_statements() const { return cache_ != nullptr ? cache_->kept.size() : 0; }

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

namespace {

// Runs a statement of kept text: transactions begin and end far more often than anything else.
std::expected<void, Error> run_kept(Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return st->run();
}

}  // namespace

// IMMEDIATE takes the write lock at once, so a competing writer shows up here rather than midway.
// The Transaction keeps a plain pointer: `db` must outlive it and not be moved meanwhile.
std::expected<Transaction, Error> Transaction::begin(Database& db) {
  if (auto r = run_kept(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  // A destructor has no way to report a failed rollback, so the result is dropped.
  if (db_ != nullptr) (void)run_kept(*db_, "ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto r = run_kept(*db_, "COMMIT");
  // After a failed commit the pointer stays, so the caller may try again or let the destructor
  // roll back. After a successful one, `commit` must not be called again.
  if (r) db_ = nullptr;
  return r;
}

}  // namespace vexa::sqlite
