#include "service/vexa-service/src/database/shared_database.h"

#include <thread>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"

namespace vexa::service::database {
namespace {

using Kind = SharedDatabaseError::Kind;

bool is_transient(const store::Error& error) {
  // Locked or busy, an interrupted or timed-out read, and a refused file: another process may
  // hold it for a moment.
  return error.kind == store::ErrorKind::Transient || error.kind == store::ErrorKind::PermissionDenied;
}

// The quarantine file's Windows path: same folder as the database, the new file name.
std::string windows_text_of(const DatabaseLocation& location, const std::filesystem::path& native) {
  auto folder = location.path.parent();
  const auto name = native.filename().string();
  return folder ? folder->join(name).text() : name;
}

}  // namespace

std::string SharedDatabaseError::text() const {
  switch (kind) {
    case Kind::ProgramDataUnavailable: return "ProgramData directory is unavailable";
    case Kind::Open: return fmt::format("failed to open {} database at {}: {}", store::kStoreName, path, store_error);
    case Kind::QuarantineFailed:
      return fmt::format("{} reported corruption at {} ({}); failed to quarantine it at {}: {}", store::kStoreName,
                         path, store_error, quarantine_path, file_error);
    case Kind::ReplacementFailed:
      return fmt::format("database was quarantined at {}, but replacement creation failed: {}", quarantine_path,
                         store_error);
    case Kind::Migration: return fmt::format("zuzi vizur migration failed: {}", migration ? migration->text() : "");
  }
  return {};
}

DatabaseLocator program_data_locator(std::shared_ptr<vexa::platform::KnownFolders> known_folders,
                                     std::shared_ptr<vexa::platform::FileSystem> files) {
  return [known_folders = std::move(known_folders), files = std::move(files)]() -> std::optional<DatabaseLocation> {
    auto program_data = known_folders->get(vexa::platform::KnownFolder::ProgramData);
    if (!program_data) return std::nullopt;
    auto path = program_data->join(kDatabaseRelativePath);
    auto native = files->native_path(path);
    if (!native) return std::nullopt;
    return DatabaseLocation{std::move(path), std::move(*native)};
  };
}

SharedDatabase::SharedDatabase(DatabaseLocator locator, SharedDatabaseOptions options)
    : locator_(std::move(locator)), options_(std::move(options)) {
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  if (!options_.monotonic_now) options_.monotonic_now = [] { return std::chrono::steady_clock::now(); };
}

std::optional<store::Database> SharedDatabase::open() {
  auto slot = slot_.lock();
  if (slot.poisoned()) slot.clear_poison();
  if (const auto* open = std::get_if<store::Database>(&*slot)) return *open;
  if (std::holds_alternative<Unavailable>(*slot)) return std::nullopt;

  // A database found locked: the full schedule ran once; later callers (a runtime thread's tick
  // among them) never wait for it again, they try once now and then.
  int attempts = options_.attempt_limit;
  if (locked_at_) {
    if (options_.monotonic_now() - *locked_at_ < options_.locked_reopen_interval) return std::nullopt;
    attempts = 1;
  }
  std::expected<store::Database, SharedDatabaseError> result =
      std::unexpected(SharedDatabaseError{Kind::ProgramDataUnavailable});
  if (auto location = locator_()) result = open_with_retries(*location, attempts);
  if (result) {
    locked_at_.reset();
    *slot = *result;
    return std::move(*result);
  }
  if (result.error().transient)
    locked_at_ = options_.monotonic_now();
  else
    locked_at_.reset();
  if (result.error().migration && result.error().migration->makes_database_unavailable()) *slot = Unavailable{};
  // Every user asks for the database in turn (four calls within milliseconds at start-up): the
  // same failure is logged as an ERROR once, and each repeat only counted.
  auto text = result.error().text();
  if (text == last_failure_) {
    ++repeated_failures_;
    log::debug(kDatabaseLogTarget, "shared {} database still unavailable (attempt {}), same error as before",
               store::kStoreName, repeated_failures_ + 1);
  } else {
    log::error(kDatabaseLogTarget, "shared {} database unavailable: {}", store::kStoreName, text);
    last_failure_ = std::move(text);
    repeated_failures_ = 0;
  }
  return std::nullopt;
}

std::expected<store::Database, SharedDatabaseError> SharedDatabase::open_with_retries(const DatabaseLocation& location,
                                                                                      int attempt_limit) {
  const auto& path = location.path.text();
  std::optional<store::Database> database;
  // One attempt: a short look for a lock, then (the file being free) the handle with the usual
  // busy time-out.
  const auto attempt_open = [&]() -> std::expected<store::Database, store::Error> {
    if (options_.attempt_busy_timeout == options_.store.busy_timeout)
      return store::Database::open(location.native_path, options_.store);
    store::OpenOptions probe = options_.store;
    probe.busy_timeout = options_.attempt_busy_timeout;
    auto probed = store::Database::open(location.native_path, probe);
    if (!probed) return probed;
    return store::Database::open(location.native_path, options_.store);
  };
  for (int attempt = 1; !database; ++attempt) {
    auto opened = attempt_open();
    if (opened) {
      database = std::move(*opened);
      break;
    }
    const auto& error = opened.error();
    if (error.kind == store::ErrorKind::Corrupt) {
      // A corrupt file (or a folder in its place) is set aside whole (with its journal) and a
      // fresh database takes its place; this does not use up an attempt.
      auto moved = store::quarantine(location.native_path, options_.now(), kDatabaseFileName);
      if (!moved) {
        return std::unexpected(SharedDatabaseError{Kind::QuarantineFailed, path, error.text,
                                                   windows_text_of(location, moved.error().quarantine_path),
                                                   moved.error().text});
      }
      const auto quarantined = windows_text_of(location, *moved);
      log::warn(kDatabaseLogTarget,
                "quarantined corrupted {} database {} to {}; rollback data remains available (cause: {})",
                store::kStoreName, path, quarantined, error.text);
      auto fresh = store::Database::open(location.native_path, options_.store);
      if (!fresh)
        return std::unexpected(SharedDatabaseError{Kind::ReplacementFailed, {}, fresh.error().text, quarantined});
      database = std::move(*fresh);
      break;
    }
    if (!is_transient(error) || attempt >= attempt_limit) {
      SharedDatabaseError failure{Kind::Open, path, error.text};
      failure.transient = is_transient(error);
      return std::unexpected(std::move(failure));
    }
    log::warn(kDatabaseLogTarget,
              "transient failure opening shared {} database at {} (attempt {}/{}): {}; retrying in {}ms",
              store::kStoreName, path, attempt, attempt_limit, error.text, options_.retry_delay.count());
    options_.sleep(options_.retry_delay);
  }

  auto report = migrate_live_boost_ledger(*database);
  if (!report) {
    SharedDatabaseError failure{Kind::Migration};
    failure.migration = std::move(report.error());
    return std::unexpected(std::move(failure));
  }
  log::info(kDatabaseLogTarget, "{}", migration_report_line(*report));
  if (report->reset) log::warn(kDatabaseLogTarget, "discarded invalid live boost ledger sources");
  return std::move(*database);
}

}  // namespace vexa::service::database
