/*
 * Keeps each account's generic credentials in a SQLite table and passes every secret through
 * HostDataProtection on its way in and out. Read, write and remove follow one path: check the
 * input, fold the name into a key, ask the fault table, open the database, then run one statement
 * bound to the SID of the calling thread's account. No connection is held between calls, so what
 * they share on disk is the database file. The listing function at the end skips both the account
 * filter and the decryption, and returns the rows as stored.
 */
#include "libs/platform/host/host_credentials.h"

#include <algorithm>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_impersonation.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::credentials";

// target_key holds the folded name and target_name the spelling last written. The primary key is
// what lets a write replace a row: "Mail" and "MAIL" from one account meet in one row, while two
// accounts each keep their own.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS credentials(
  sid TEXT NOT NULL,
  target_key TEXT NOT NULL,
  target_name TEXT NOT NULL,
  user_name TEXT NOT NULL,
  persistence INTEGER NOT NULL,
  comment TEXT NOT NULL,
  secret BLOB NOT NULL,
  PRIMARY KEY(sid, target_key));
)sql";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Windows compares target names without regard to case; ASCII folding is what the product's
// names need (they are ASCII).
std::string fold(std::string_view name) {
  std::string out(name);
  // Bytes from 0x80 up lie outside A to Z, so UTF-8 sequences pass through unchanged: "Git:É"
  // becomes "git:É".
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::filesystem::path store_file(const std::filesystem::path& root) { return root / "security" / "credentials.db"; }

// The store lives in the security folder that installation makes; without it the store is not
// accessible, as for a logon session the system does not know.
WinResult<sqlite::Database> open_store(const std::filesystem::path& root) {
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined counts as absent.
  if (!std::filesystem::is_directory(root / "security", ec)) return fail(win::kNoSuchLogonSession);
  auto db = sqlite::Database::open(store_file(root));
  if (!db) {
    log::warn(kLogTarget, "credential store failed to open: {}", db.error().text);
    return fail(win::kNoSuchLogonSession);
  }
  (void)db->exec("PRAGMA journal_mode=WAL;");
  // Runs on every open and does nothing once the table exists. The result of the journal mode is
  // dropped, but a failure here ends the open, since the callers' statements need the table.
  if (auto made = db->exec(kSchema); !made) {
    log::warn(kLogTarget, "credential store failed: {}", made.error().text);
    return fail(win::kNoSuchLogonSession);
  }
  return std::move(*db);
}

// The SQLite text goes to the log because the caller gets just a code, the same one as for a store
// that is not there.
WinError store_failure(const sqlite::Error& e) {
  log::warn(kLogTarget, "credential store failed: {}", e.text);
  return WinError{win::kNoSuchLogonSession};
}

bool valid_target(std::string_view target) {
  return !target.empty() && utf16_length(target) <= kMaxGenericTargetNameLength;
}

class HostCredentialStore final : public CredentialStore {
 public:
  explicit HostCredentialStore(std::filesystem::path root)
      : root_(std::move(root)), faults_(root_), protection_(root_) {}

  WinResult<GenericCredential> read(std::string_view target_name) override {
    if (!valid_target(target_name)) return fail(win::kInvalidParameter);
    const std::string key = fold(target_name);
    // Comes after validation, so a bad name reports an invalid parameter whatever faults are set.
    // The folded key makes a fault match any ASCII casing of the name.
    if (auto fault = faults_.take("cred", "read", key)) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto q = db->prepare(
        "SELECT target_name, user_name, persistence, comment, secret FROM credentials WHERE sid = ? AND target_key = "
        "?");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, current_sid()).bind(2, key);
    auto row = q->step();
    // The outer result is a database error; the inner false means no row. The primary key allows
    // one row at most, so one step is enough.
    if (!row) return std::unexpected(store_failure(row.error()));
    if (!*row) return fail(win::kNotFound);
    GenericCredential out;
    out.target_name = q->column_text(0);
    out.user_name = q->column_text(1);
    out.persistence = static_cast<CredentialPersistence>(q->column_int64(2));
    out.comment = q->column_text(3);
    // Must stay a named local: the span given to unprotect points into it.
    const std::string blob = q->column_blob(4);
    auto secret = protection_.unprotect(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    // A row this account cannot open is not one of its credentials.
    if (!secret) return fail(win::kNotFound);
    out.secret = std::move(*secret);
    return out;
  }

  WinResult<void> write(const GenericCredential& c) override {
    // Text limits count UTF-16 units, the secret's limit counts bytes. An empty user name, comment
    // or secret passes.
    if (!valid_target(c.target_name) || utf16_length(c.user_name) > kMaxCredentialUserNameLength ||
        utf16_length(c.comment) > kMaxCredentialCommentLength || c.secret.size() > kMaxCredentialSecretBytes ||
        c.persistence < CredentialPersistence::Session || c.persistence > CredentialPersistence::Enterprise)
      return fail(win::kInvalidParameter);
    const std::string key = fold(c.target_name);
    if (auto fault = faults_.take("cred", "write", key)) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    // Done before the statement runs, so a failure here leaves an earlier row as it was.
    auto blob = protection_.protect(c.secret);
    if (!blob) return std::unexpected(blob.error());
    // Replaces the whole row, the displayed spelling included: writing "MAIL" over "Mail" leaves
    // one row that reads "MAIL".
    auto q = db->prepare(
        "INSERT OR REPLACE INTO credentials(sid, target_key, target_name, user_name, persistence, comment, secret) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, current_sid())
        .bind(2, key)
        .bind(3, c.target_name)
        .bind(4, c.user_name)
        .bind(5, static_cast<std::int64_t>(c.persistence))
        .bind(6, c.comment)
        .bind_blob(7, *blob);
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    return {};
  }

  WinResult<void> remove(std::string_view target_name) override {
    if (!valid_target(target_name)) return fail(win::kInvalidParameter);
    const std::string key = fold(target_name);
    if (auto fault = faults_.take("cred", "delete", key)) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto q = db->prepare("DELETE FROM credentials WHERE sid = ? AND target_key = ?");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, current_sid()).bind(2, key);
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    // A DELETE that matches nothing still succeeds in SQL; the change count is what tells a
    // missing credential from a removed one.
    if (db->changes() == 0) return fail(win::kNotFound);
    return {};
  }

 private:
  // The account the calling thread acts as (a thread impersonating a pipe client stores for it).
  [[nodiscard]] std::string current_sid() const { return Accounts(root_).sid_for_uid(current_fs_uid()); }

  // Must stay the first member: faults_ and protection_ are built from it, after the constructor's
  // parameter has been moved from.
  std::filesystem::path root_;
  FaultTable faults_;
  HostDataProtection protection_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store(const std::filesystem::path& root) {
  return std::make_unique<HostCredentialStore>(root);
}

WinResult<std::vector<StoredCredentialRow>> list_stored_credentials(const std::filesystem::path& root) {
  std::vector<StoredCredentialRow> rows;
  std::error_code ec;
  // Tested before opening, because opening would create the database. A root without one gives an
  // empty list, even where open_store would report an error.
  if (!std::filesystem::exists(store_file(root), ec)) return rows;
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare(
      "SELECT sid, target_name, user_name, persistence, comment, secret FROM credentials ORDER BY sid, target_key");
  if (!q) return std::unexpected(store_failure(q.error()));
  while (true) {
    auto row = q->step();
    if (!row) return std::unexpected(store_failure(row.error()));
    if (!*row) break;
    const std::string blob = q->column_blob(5);
    // Column numbers are one higher than in read(), since the SID comes first here.
    rows.push_back(StoredCredentialRow{q->column_text(0), q->column_text(1), q->column_text(2),
                                       static_cast<CredentialPersistence>(q->column_int64(3)), q->column_text(4),
                                       std::vector<std::uint8_t>(blob.begin(), blob.end())});
  }
  return rows;
}

}  // namespace vexa::platform::host
