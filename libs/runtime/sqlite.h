#pragma once
// Thin RAII layer over SQLite 3, shared by the key-value store and by the host's simulated
// Windows state (registry, service table, ...). Not thread-safe per connection: one owner each.
//
// A connection keeps the statements it has prepared: a Statement that ends without a failed
// step goes back to its connection reset, with its bindings cleared, and the next prepare of the
// same SQL text takes it instead of compiling the text again. The connection finalises what it
// keeps when it closes (a Statement still out then is finalised when it ends).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace vexa::sqlite {

namespace detail {
struct StatementCache;
}

// How a caller should react to a failure: a corrupt file is moved aside, a transient one
// (busy, locked) is retried, a denied one is reported.
enum class ErrorKind : std::uint8_t { Corrupt, Transient, PermissionDenied, Other };

struct Error {
  ErrorKind kind;
  int code;  // SQLite extended result code
  std::string text;
  // The operating system's error number behind an open or I/O failure, 0 when there is none.
  int system_errno = 0;
};

[[nodiscard]] ErrorKind classify(int sqlite_code);
// Also looks at the operating system's error number behind SQLITE_CANTOPEN and SQLITE_IOERR, so
// a denied open (EACCES, EPERM, EROFS) is PermissionDenied and an interrupted or timed-out read
// (EINTR, EAGAIN, ETIMEDOUT) is Transient; without a number those stay Other.
[[nodiscard]] ErrorKind classify(int sqlite_code, int system_errno);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)),
        db_(o.db_),
        home_(std::move(o.home_)),
        sql_(std::move(o.sql_)),
        failed_(o.failed_) {}
  Statement& operator=(Statement o) noexcept {
    std::swap(stmt_, o.stmt_);
    std::swap(db_, o.db_);
    std::swap(home_, o.home_);
    std::swap(sql_, o.sql_);
    std::swap(failed_, o.failed_);
    return *this;
  }
  ~Statement();

  // Parameters are 1-based, as in SQL text.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  Statement& bind_null(int index);

  // true: a row is available; false: done.
  [[nodiscard]] std::expected<bool, Error> step();
  // Runs to completion, ignoring rows.
  [[nodiscard]] std::expected<void, Error> run();
  void reset();

  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] std::int64_t column_int64(int column) const;
  [[nodiscard]] std::string column_text(int column) const;
  [[nodiscard]] std::string column_blob(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<detail::StatementCache> home, std::string sql)
      : stmt_(stmt), db_(db), home_(std::move(home)), sql_(std::move(sql)) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  // The connection's kept statements, where this one returns when it ends; null: finalised then.
  std::shared_ptr<detail::StatementCache> home_;
  std::string sql_;
  // A step failed: the statement is finalised rather than kept.
  bool failed_ = false;
};

struct OpenOptions {
  bool create = true;
  bool read_only = false;
  // How long a statement waits for another connection's lock before reporting Transient.
  int busy_timeout_ms = 5000;
};

class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Database& operator=(Database o) noexcept {
    std::swap(db_, o.db_);
    std::swap(cache_, o.cache_);
    return *this;
  }
  ~Database();

  [[nodiscard]] static std::expected<Database, Error> open(const std::filesystem::path& path, OpenOptions options = {});

  [[nodiscard]] std::expected<void, Error> exec(std::string_view sql);
  // A kept statement of the same text when one is free, else a newly compiled one.
  [[nodiscard]] std::expected<Statement, Error> prepare(std::string_view sql);
  // Statements kept for reuse, none in use among them.
  [[nodiscard]] std::size_t kept_statements() const;
  [[nodiscard]] std::int64_t changes() const;
  // Rows changed through this connection since it opened.
  [[nodiscard]] std::int64_t total_changes() const;
  [[nodiscard]] bool is_open() const { return db_ != nullptr; }
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed uncommitted.
class Transaction {
 public:
  [[nodiscard]] static std::expected<Transaction, Error> begin(Database& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] std::expected<void, Error> commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

}  // namespace vexa::sqlite
