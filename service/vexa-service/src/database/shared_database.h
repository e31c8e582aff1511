#pragma once
// The service database (ProgramData\VEXA\service.db) and the one way any part of the service
// obtains it: `SharedDatabase::open` (open_shared_database).
//
// The first successful call opens the database, retrying transient failures, moving a corrupt
// file aside as "service.db.corrupt-<Unix seconds>" and creating a fresh one, runs the live-boost
// ledger migration and keeps the handle; later calls hand out clones of it. When the database
// cannot be obtained, callers get nothing and run without persistence ("degraded mode"). After a
// migration that found data it cannot accept, the database stays unavailable for the process.
//
// One SharedDatabase exists per service process (the slot); it is created by the service main and
// shared by every user. Calls are serialised by the slot's lock and may block the calling thread
// (sleeps between attempts, file work, the migration's transaction).

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "libs/platform/win_path.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/database/ledger_migration.h"

namespace vexa::platform {
class FileSystem;
class KnownFolders;
}  // namespace vexa::platform

namespace vexa::service::database {

inline constexpr auto kDatabaseLogTarget = "vexa_service";
inline constexpr std::string_view kDatabaseRelativePath = "VEXA\\service.db";
inline constexpr std::string_view kDatabaseFileName = "service.db";
inline constexpr int kOpenAttemptLimit = 4;
inline constexpr std::chrono::milliseconds kOpenRetryDelay{250};
// After the schedule found the database locked, later calls try once more (one attempt, no wait)
// at most this often; in between they answer at once.
inline constexpr std::chrono::milliseconds kLockedReopenInterval{1000};

// Where the database lives: its Windows path (for log lines) and this machine's path (for the store).
struct DatabaseLocation {
  vexa::platform::WinPath path;
  std::filesystem::path native_path;
};

struct SharedDatabaseError {
  enum class Kind : std::uint8_t { ProgramDataUnavailable, Open, QuarantineFailed, ReplacementFailed, Migration };
  Kind kind;
  std::string path;             // Open, QuarantineFailed: the database path
  std::string store_error;      // Open, QuarantineFailed (the corruption), ReplacementFailed
  std::string quarantine_path;  // QuarantineFailed, ReplacementFailed
  std::string file_error;       // QuarantineFailed: the rename's error
  std::optional<LedgerMigrationError> migration;
  bool transient = false;  // Open: every attempt found the database locked or busy
  [[nodiscard]] std::string text() const;
};

struct SharedDatabaseOptions {
  int attempt_limit = kOpenAttemptLimit;
  std::chrono::milliseconds retry_delay = kOpenRetryDelay;
  // Blocks the calling thread between attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock of the quarantine name.
  std::function<std::chrono::system_clock::time_point()> now;
  // The clock of the reopen interval.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  std::chrono::milliseconds locked_reopen_interval = kLockedReopenInterval;
  // How long one attempt waits for another connection's lock: the schedule above does the
  // waiting. The database handed out waits the store's usual busy time-out.
  std::chrono::milliseconds attempt_busy_timeout{0};
  // The service database keeps a write-ahead log: each commit syncs once, and the process-mask
  // ledger's saves, which only a crash of the service must not lose, wait for no disk.
  store::OpenOptions store{.write_ahead = true};
};

// The database's location under ProgramData, or nothing when ProgramData cannot be obtained.
using DatabaseLocator = std::function<std::optional<DatabaseLocation>()>;

// ProgramData\VEXA\service.db through the platform's known folders and path mapping.
[[nodiscard]] DatabaseLocator program_data_locator(std::shared_ptr<vexa::platform::KnownFolders> known_folders,
                                                   std::shared_ptr<vexa::platform::FileSystem> files);

class SharedDatabase {
 public:
  explicit SharedDatabase(DatabaseLocator locator, SharedDatabaseOptions options = {});

  // open_shared_database: a handle to the open database, or nothing (degraded mode). Never fails
  // otherwise: every error is logged.
  [[nodiscard]] std::optional<store::Database> open();

 private:
  struct NotOpened {};
  struct Unavailable {};
  using Slot = std::variant<NotOpened, store::Database, Unavailable>;

  [[nodiscard]] std::expected<store::Database, SharedDatabaseError> open_with_retries(const DatabaseLocation& location,
                                                                                      int attempt_limit);

  DatabaseLocator locator_;
  SharedDatabaseOptions options_;
  // Held for the whole open, retry, quarantine and migration sequence, so concurrent callers wait
  // and then see its outcome. A lock left poisoned by a panic is taken over unchanged.
  PoisonMutex<Slot> slot_;
  // The last failure logged as an ERROR and how often it has recurred since; guarded by slot_.
  std::string last_failure_;
  int repeated_failures_ = 0;
  // When the last open found the database locked; guarded by slot_.
  std::optional<std::chrono::steady_clock::time_point> locked_at_;
};

}  // namespace vexa::service::database
