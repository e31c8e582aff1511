#pragma once
// Thin RAII layer over SQLite 3, shared by the key-value store and by the host's simulated
// Windows state (registry, service table, ...). Not thread-safe per connection: one owner each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace vexa::sqlite {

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
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}
  Statement& operator=(Statement o) noexcept {
    std::swap(stmt_, o.stmt_);
    std::swap(db_, o.db_);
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
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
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
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database o) noexcept {
    std::swap(db_, o.db_);
    return *this;
  }
  ~Database();

  [[nodiscard]] static std::expected<Database, Error> open(const std::filesystem::path& path, OpenOptions options = {});

  [[nodiscard]] std::expected<void, Error> exec(std::string_view sql);
  [[nodiscard]] std::expected<Statement, Error> prepare(std::string_view sql);
  [[nodiscard]] std::int64_t changes() const;
  // Rows changed through this connection since it opened.
  [[nodiscard]] std::int64_t total_changes() const;
  [[nodiscard]] bool is_open() const { return db_ != nullptr; }
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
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
