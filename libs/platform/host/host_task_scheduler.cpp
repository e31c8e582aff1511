/*
 * Keeps scheduled tasks as rows of an SQLite table and answers Task Scheduler calls from them.
 * connect() hands out a service holding the root path and a fault table; its methods ask the fault
 * table whether to fail, then open the store afresh and run one statement. The free functions
 * below work on the same table without consulting the faults, so a test can prepare state that a
 * service then sees. No task is cached between calls, so services over one root share state
 * through the file alone.
 */
#include "libs/platform/host/host_task_scheduler.h"

#include <algorithm>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/root_database.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::task_scheduler";
constexpr std::string_view kFacility = "tasks";
// The service did not answer (RPC_E_DISCONNECTED stands for a broken store here).
constexpr std::uint32_t kStoreFailed = 0x80010108;

// NOCASE on the key makes lookups, updates and conflicts ignore ASCII case, so "Foo" and "FOO" are
// one row. The statements below rely on this and don't fold the path themselves.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tasks(
  path TEXT PRIMARY KEY COLLATE NOCASE,
  enabled INTEGER NOT NULL,
  hidden INTEGER NOT NULL);
)sql";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Used for fault keys, which need one fixed spelling; the table has its own collation. Just A to Z
// change, so the bytes of non-ASCII UTF-8 characters pass through: "Microsoft\Windows" becomes
// "microsoft\windows".
std::string fold(std::string_view path) {
  std::string out(path);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A leading "\" names the same task as the path without it.
std::string_view relative(std::string_view path) {
  while (path.starts_with('\\')) path.remove_prefix(1);
  return path;
}

// The schema runs on every open, so the first caller on a fresh root creates the table and later
// ones leave it as it is.
WinResult<sqlite::Database> open_tasks(const std::filesystem::path& root) {
  auto db = open_root_database(root, "tasks.db");
  if (!db) {
    log::warn(kLogTarget, "task store failed to open: {}", db.error().text);
    return fail(kStoreFailed);
  }
  if (auto made = db->exec(kSchema); !made) return fail(kStoreFailed);
  return std::move(*db);
}

class HostTaskService final : public TaskService {
 public:
  explicit HostTaskService(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<bool> task_enabled(std::string_view path) override {
    path = relative(path);
    // Taken before the store is opened, so an injected fault wins even when the task doesn't exist
    // or the store is broken.
    if (auto fault = faults_.take(kFacility, "get", fold(path))) return std::unexpected(*fault);
    auto db = open_tasks(root_);
    if (!db) return std::unexpected(db.error());
    auto st = db->prepare("SELECT enabled FROM tasks WHERE path = ?1");
    if (!st) return fail(kStoreFailed);
    st->bind(1, path);
    // Two failures are told apart here: no value means the query broke, a false value means that
    // no row matched the path.
    auto row = st->step();
    if (!row) return fail(kStoreFailed);
    if (!*row) return fail(task_scheduler::kTaskNotFound);
    return st->column_int64(0) != 0;
  }

  WinResult<void> set_task_enabled(std::string_view path, bool enabled) override {
    path = relative(path);
    if (auto fault = faults_.take(kFacility, "set", fold(path))) return std::unexpected(*fault);
    auto db = open_tasks(root_);
    if (!db) return std::unexpected(db.error());
    auto st = db->prepare("UPDATE tasks SET enabled = ?2 WHERE path = ?1");
    if (!st) return fail(kStoreFailed);
    st->bind(1, path).bind(2, static_cast<std::int64_t>(enabled ? 1 : 0));
    if (!st->step()) return fail(kStoreFailed);
    // SQLite counts the rows matched, not the rows whose value differed, so enabling a task that
    // is already enabled succeeds and 0 means the path is unknown.
    if (db->changes() == 0) return fail(task_scheduler::kTaskNotFound);
    return {};
  }

  WinResult<std::vector<std::string>> root_task_names(bool include_hidden) override {
    if (auto fault = faults_.take(kFacility, "list")) return std::unexpected(*fault);
    auto db = open_tasks(root_);
    if (!db) return std::unexpected(db.error());
    // A path without a backslash lies in the root folder: "Foo" is listed, "Microsoft\Foo" is not.
    // The C++ escape leaves one backslash in the SQL text, where it has no special meaning.
    auto st = db->prepare(
        "SELECT path FROM tasks WHERE instr(path, '\\') = 0 AND (?1 OR hidden = 0) "
        "ORDER BY path COLLATE NOCASE");
    if (!st) return fail(kStoreFailed);
    st->bind(1, static_cast<std::int64_t>(include_hidden ? 1 : 0));
    std::vector<std::string> names;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(kStoreFailed);
      if (!*row) return names;
      names.push_back(st->column_text(0));
    }
  }

  WinResult<void> delete_root_task(std::string_view name) override {
    name = relative(name);
    if (auto fault = faults_.take(kFacility, "delete", fold(name))) return std::unexpected(*fault);
    // A name with a folder in it is refused as not found even if such a row exists, so this call
    // can't delete a task outside the root folder.
    if (name.find('\\') != std::string_view::npos) return fail(task_scheduler::kTaskNotFound);
    auto db = open_tasks(root_);
    if (!db) return std::unexpected(db.error());
    auto st = db->prepare("DELETE FROM tasks WHERE path = ?1");
    if (!st) return fail(kStoreFailed);
    st->bind(1, name);
    if (!st->step()) return fail(kStoreFailed);
    if (db->changes() == 0) return fail(task_scheduler::kTaskNotFound);
    return {};
  }

 private:
  // Declared before faults_, which is constructed from it; members are initialised in this order.
  std::filesystem::path root_;
  FaultTable faults_;
};

class HostTaskScheduler final : public TaskScheduler {
 public:
  explicit HostTaskScheduler(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::unique_ptr<TaskService>> connect() override {
    if (auto fault = faults_.take(kFacility, "connect")) return std::unexpected(*fault);
    // The store isn't opened here, so a broken one shows up at the first call on the service, not
    // at connect.
    return std::unique_ptr<TaskService>(std::make_unique<HostTaskService>(root_));
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::unique_ptr<TaskScheduler> make_task_scheduler(const std::filesystem::path& root) {
  return std::make_unique<HostTaskScheduler>(root);
}

WinResult<void> put_scheduled_task(const std::filesystem::path& root, const StoredTask& task) {
  auto db = open_tasks(root);
  if (!db) return std::unexpected(db.error());
  // A path that differs from a stored one just in case hits the conflict: the flags are replaced
  // and the stored spelling of the path stays.
  auto st = db->prepare(
      "INSERT INTO tasks(path, enabled, hidden) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(path) DO UPDATE SET enabled = excluded.enabled, hidden = excluded.hidden");
  if (!st) return fail(kStoreFailed);
  st->bind(1, relative(task.path))
      .bind(2, static_cast<std::int64_t>(task.enabled ? 1 : 0))
      .bind(3, static_cast<std::int64_t>(task.hidden ? 1 : 0));
  if (!st->step()) return fail(kStoreFailed);
  return {};
}

// Removing a task that isn't there succeeds, unlike delete_root_task, and a path inside a folder
// is accepted.
WinResult<void> remove_scheduled_task(const std::filesystem::path& root, std::string_view path) {
  auto db = open_tasks(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("DELETE FROM tasks WHERE path = ?1");
  if (!st) return fail(kStoreFailed);
  st->bind(1, relative(path));
  if (!st->step()) return fail(kStoreFailed);
  return {};
}

WinResult<std::vector<StoredTask>> list_scheduled_tasks(const std::filesystem::path& root) {
  auto db = open_tasks(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT path, enabled, hidden FROM tasks ORDER BY path COLLATE NOCASE");
  if (!st) return fail(kStoreFailed);
  std::vector<StoredTask> tasks;
  while (true) {
    auto row = st->step();
    if (!row) return fail(kStoreFailed);
    if (!*row) break;
    tasks.push_back({st->column_text(0), st->column_int64(1) != 0, st->column_int64(2) != 0});
  }
  return tasks;
}

WinResult<void> seed_scheduled_tasks(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  auto db = open_tasks(root);
  if (!db) return std::unexpected(db.error());
  std::vector<std::string> all = paths;
  all.push_back("OneDrive Standalone Update Task-" + current_user_sid(root));
  for (const auto& path : all) {
    // An existing row keeps its enabled and hidden flags, so seeding again doesn't undo what a
    // program changed. Duplicates in the list collapse into one row.
    auto st = db->prepare("INSERT OR IGNORE INTO tasks(path, enabled, hidden) VALUES(?1, 1, 0)");
    if (!st) return fail(kStoreFailed);
    st->bind(1, relative(path));
    if (!st->step()) return fail(kStoreFailed);
  }
  return {};
}

}  // namespace vexa::platform::host
