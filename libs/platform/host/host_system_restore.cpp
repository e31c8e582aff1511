/*
 * Plays the system restore service with a SQLite database under the host root that holds the
 * restore points, an on/off setting and a call counter. A request is counted, checked against
 * faults, the setting and its own fields, and then begins or ends a point. Beginning within the
 * creation frequency, read from the registry, makes no new point but succeeds with the last one's
 * number. Each call opens the database anew, so what the free functions at the end store is seen
 * by the next request.
 */
#include "libs/platform/host/host_system_restore.h"

#include <mutex>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/root_database.h"
#include "libs/platform/registry.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::system_restore";
constexpr std::string_view kSettingsKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore)";
constexpr std::string_view kFrequencyValue = "SystemRestorePointCreationFrequency";
// One day, 24 * 60 minutes.
constexpr std::uint32_t kDefaultFrequencyMinutes = 1440;
// ERROR_FUNCTION_FAILED: the status of a call refused for a reason of its own.
constexpr std::uint32_t kStatusFunctionFailed = 1627;

// AUTOINCREMENT keeps a sequence number from being given out twice, even after rows are deleted.
// The ended column is 0 from begin until end closes the point. The settings table holds two names,
// "enabled" and "calls".
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS restore_points(
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  description TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  ended INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS restore_settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Creates the tables when they are absent, so callers can query at once. Both ways of failing are
// logged and reported as a disabled service.
WinResult<sqlite::Database> open_points(const std::filesystem::path& root) {
  auto db = open_root_database(root, "system_restore.db");
  if (!db) {
    log::warn(kLogTarget, "system restore store failed to open: {}", db.error().text);
    return fail(win::kServiceDisabled);
  }
  if (auto made = db->exec(kSchema); !made) {
    log::warn(kLogTarget, "system restore store failed: {}", made.error().text);
    return fail(win::kServiceDisabled);
  }
  return std::move(*db);
}

std::int64_t to_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Keeps three outcomes apart: the stored value, the fallback when there is no such row, and an
// error when the query itself fails.
WinResult<std::int64_t> setting(sqlite::Database& db, std::string_view name, std::int64_t fallback) {
  auto st = db.prepare("SELECT value FROM restore_settings WHERE name = ?1");
  if (!st) return fail(win::kGenFailure);
  st->bind(1, name);
  auto row = st->step();
  if (!row) return fail(win::kGenFailure);
  return *row ? st->column_int64(0) : fallback;
}

// Inserts 1 on the first call and adds 1 on later ones in a single statement, so that no increment
// is lost between a read and a write. It then reads the new count back.
WinResult<std::int64_t> call_count_increment(sqlite::Database& db) {
  auto st = db.prepare(
      "INSERT INTO restore_settings(name, value) VALUES('calls', 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1");
  if (!st || !st->step()) return fail(win::kGenFailure);
  return setting(db, "calls", 0);
}

// The creation frequency as Windows reads it: a DWORD of minutes, the default otherwise.
std::uint32_t creation_frequency_minutes(const std::filesystem::path& root) {
  auto registry = HostRegistry::open(root);
  if (!registry) return kDefaultFrequencyMinutes;
  auto key = (*registry)->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kSettingsKey, reg::kKeyRead);
  if (!key) return kDefaultFrequencyMinutes;
  auto value = (*registry)->query_value(*key, kFrequencyValue);
  if (!value) return kDefaultFrequencyMinutes;
  auto minutes = registry_value_as_dword(*value);
  return minutes ? *minutes : kDefaultFrequencyMinutes;
}

// The status and the last error are separate because an injected fault reports 1627 as the status
// and its own code as the last error; the other refusals pass the same code twice.
RestorePointResult refused(std::uint32_t status, std::uint32_t last_error) {
  return RestorePointResult{.succeeded = false, .status = status, .sequence_number = 0, .last_error = last_error};
}

class HostSystemRestore final : public SystemRestore {
 public:
  explicit HostSystemRestore(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  // The order of the checks decides which error a caller sees: a disabled service is reported
  // before a bad request. The call is counted first, so refused calls count too, and a failure to
  // count stops nothing.
  RestorePointResult set_restore_point(const RestorePointRequest& request) override {
    std::lock_guard lock(mutex_);
    auto db = open_points(root_);
    if (!db) return refused(db.error().code, db.error().code);
    (void)call_count_increment(*db);
    if (auto fault = faults_.take("restore", "set")) return refused(kStatusFunctionFailed, fault->code);
    auto enabled = setting(*db, "enabled", 1);
    // Without a stored setting the service is on; a setting that cannot be read counts as off.
    if (!enabled || *enabled == 0) return refused(win::kServiceDisabled, win::kServiceDisabled);
    if (request.restore_point_type != restore_point::kApplicationInstall ||
        request.description.size() > restore_point::kDescriptionUnits) {
      return refused(win::kInvalidParameter, win::kInvalidParameter);
    }
    std::u16string description = request.description;
    // Takes the description as a fixed array of units: it ends at the first NUL, and the last unit
    // is kept for the terminator. A text of exactly kDescriptionUnits therefore passes the check
    // above and loses its last unit here.
    if (const auto nul = description.find(u'\0'); nul != std::u16string::npos) description.resize(nul);
    if (description.size() >= restore_point::kDescriptionUnits)
      description.resize(restore_point::kDescriptionUnits - 1);
    switch (request.event_type) {
      case restore_point::kBeginSystemChange: return begin(*db, utf16_to_utf8(description));
      case restore_point::kEndSystemChange: return end(*db, request.sequence_number);
      default: return refused(win::kInvalidParameter, win::kInvalidParameter);
    }
  }

 private:
  // The newest point by number, not by time, is the one whose age counts; with no points yet the
  // age check is left out.
  RestorePointResult begin(sqlite::Database& db, const std::string& description) {
    const auto now = std::chrono::system_clock::now();
    auto last = db.prepare("SELECT sequence, created_at_ms FROM restore_points ORDER BY sequence DESC LIMIT 1");
    if (!last) return refused(win::kGenFailure, win::kGenFailure);
    auto row = last->step();
    if (!row) return refused(win::kGenFailure, win::kGenFailure);
    if (*row) {
      const std::int64_t minutes = creation_frequency_minutes(root_);
      const std::int64_t age_ms = to_ms(now) - last->column_int64(1);
      // With the default, 1440 * 60,000 = 86,400,000 ms must have passed. A frequency of 0 lets a
      // new point through at once. The 64-bit minutes keep the product from overflowing for any
      // DWORD.
      if (age_ms < minutes * 60'000) {
        log::info(kLogTarget, "restore point skipped: the last one is {} ms old (frequency {} minutes)", age_ms,
                  minutes);
        // The caller sees plain success with the older point's number, which it will later pass to
        // end.
        return RestorePointResult{.succeeded = true, .status = 0, .sequence_number = last->column_int64(0)};
      }
    }
    auto insert = db.prepare("INSERT INTO restore_points(description, created_at_ms, ended) VALUES(?1, ?2, 0)");
    if (!insert) return refused(win::kGenFailure, win::kGenFailure);
    insert->bind(1, description).bind(2, to_ms(now));
    if (!insert->step()) return refused(win::kGenFailure, win::kGenFailure);
    // sequence is the table's rowid, and last_insert_rowid belongs to this connection, so inserts
    // made through other connections do not disturb it.
    auto id = db.prepare("SELECT last_insert_rowid()");
    if (!id || !id->step()) return refused(win::kGenFailure, win::kGenFailure);
    return RestorePointResult{.succeeded = true, .status = 0, .sequence_number = id->column_int64(0)};
  }

  // An unknown number, or a lookup that fails, is an invalid parameter. Ending a point a second
  // time succeeds.
  RestorePointResult end(sqlite::Database& db, std::int64_t sequence) {
    auto st = db.prepare("SELECT ended FROM restore_points WHERE sequence = ?1");
    if (!st) return refused(win::kGenFailure, win::kGenFailure);
    st->bind(1, sequence);
    auto row = st->step();
    if (!row || !*row) return refused(win::kInvalidParameter, win::kInvalidParameter);
    // A skipped BEGIN handed out the number of an older, closed point: its END changes nothing.
    if (st->column_int64(0) == 0) {
      auto close = db.prepare("UPDATE restore_points SET ended = 1 WHERE sequence = ?1");
      if (!close) return refused(win::kGenFailure, win::kGenFailure);
      close->bind(1, sequence);
      if (!close->step()) return refused(win::kGenFailure, win::kGenFailure);
    }
    return RestorePointResult{.succeeded = true, .status = 0, .sequence_number = sequence};
  }

  std::filesystem::path root_;
  FaultTable faults_;
  // Lets one request through at a time on this object, which keeps the age check and the insert in
  // begin together. The free functions below do not take it.
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SystemRestore> make_system_restore(const std::filesystem::path& root) {
  return std::make_unique<HostSystemRestore>(root);
}

// Goes by rising sequence number. A read that fails midway gives the error, not the points read so
// far.
WinResult<std::vector<StoredRestorePoint>> list_restore_points(const std::filesystem::path& root) {
  auto db = open_points(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT sequence, description, created_at_ms, ended FROM restore_points ORDER BY sequence");
  if (!st) return fail(win::kGenFailure);
  std::vector<StoredRestorePoint> points;
  while (true) {
    auto row = st->step();
    if (!row) return fail(win::kGenFailure);
    if (!*row) break;
    points.push_back(StoredRestorePoint{
        .sequence_number = st->column_int64(0),
        .description = st->column_text(1),
        .created_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(st->column_int64(2))),
        .ended = st->column_int64(3) != 0});
  }
  return points;
}

// Stores a point that is already ended, with a time of the caller's choice, and passes by the
// on/off setting and the frequency check. As the newest number it then decides the age begin looks
// at: one dated two days back lets the next begin create a point under the default frequency.
WinResult<std::int64_t> add_restore_point(const std::filesystem::path& root, std::string description,
                                          std::chrono::system_clock::time_point created_at) {
  auto db = open_points(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("INSERT INTO restore_points(description, created_at_ms, ended) VALUES(?1, ?2, 1)");
  if (!st) return fail(win::kGenFailure);
  st->bind(1, description).bind(2, to_ms(created_at));
  if (!st->step()) return fail(win::kGenFailure);
  auto id = db->prepare("SELECT last_insert_rowid()");
  if (!id || !id->step()) return fail(win::kGenFailure);
  return id->column_int64(0);
}

// Replaces the stored setting or adds it; the points already there stay as they are.
WinResult<void> set_system_restore_enabled(const std::filesystem::path& root, bool enabled) {
  auto db = open_points(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare(
      "INSERT INTO restore_settings(name, value) VALUES('enabled', ?1) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  if (!st) return fail(win::kGenFailure);
  st->bind(1, static_cast<std::int64_t>(enabled ? 1 : 0));
  if (!st->step()) return fail(win::kGenFailure);
  return {};
}

// Gives 0 before the first counted request.
WinResult<std::int64_t> restore_point_call_count(const std::filesystem::path& root) {
  auto db = open_points(root);
  if (!db) return std::unexpected(db.error());
  return setting(*db, "calls", 0);
}

}  // namespace vexa::platform::host
