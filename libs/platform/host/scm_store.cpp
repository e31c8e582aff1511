/*
 * Reads and writes whole service records in the SQLite file scm.db, with a second table that logs
 * status snapshots. A caller finds a record by name, changes its fields and writes the full row
 * back by id, so a change based on an old read must be checked against the current row inside a
 * transaction. The reconcile step does this when it finds that a recorded process is gone, and it
 * uses the find, update, remove and history calls on the same connection. Database failures leave
 * here as Windows error codes. Injected faults are kept apart from the tables and are matched on
 * lowercased service names.
 */
#include "libs/platform/host/scm_store.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "libs/platform/host/root_database.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::host::scm";
constexpr std::string_view kFaultFacility = "scm";

// The order is a contract with read_record, which reads by position: id is column 0, name is
// column 1, starter_start_ticks is column 25. Since id is not bound, these positions equal the
// parameter numbers in bind_record. A new column belongs at the end, here and in read_record,
// bind_record, the insert and the update.
constexpr std::string_view kColumns =
    "id, name, display_name, image_path, service_type, start_type, delayed_auto_start, error_control, state,"
    " controls_accepted, win32_exit_code, service_exit_code, checkpoint, wait_hint, process_id,"
    " process_start_ticks, instance, dispatcher_pid, control_endpoint, start_args, marked_for_delete,"
    " denied_access, load_order_group, dependencies, starter_pid, starter_start_ticks";

// Wall clock time, which can step backwards; history is therefore ordered by seq and not by this
// value.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Ends every argument with a NUL instead of separating them, so that empty arguments survive:
// {"a", ""} becomes the three bytes a, NUL, NUL, while an empty list becomes an empty blob. An
// argument must not itself contain a NUL, or it reads back as two.
std::string pack_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

// Reverses pack_args: the bytes a, NUL, NUL give "a" and then "", and an empty blob gives an empty
// list.
std::vector<std::string> unpack_args(const std::string& packed) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < packed.size()) {
    const auto end = packed.find('\0', start);
    out.push_back(packed.substr(start, end - start));
    // A last piece without its NUL is still kept. Leaving the loop here matters, because npos + 1
    // wraps to 0 and the scan would start over without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Expects a statement that selected kColumns and now stands on a row.
ServiceRecord read_record(const sqlite::Statement& st) {
  ServiceRecord r;
  // SQLite integers are signed 64-bit, so a full 32-bit value such as 4294967295 is stored as a
  // positive number and narrows back unchanged.
  auto u32 = [&](int c) { return static_cast<std::uint32_t>(st.column_int64(c)); };
  r.id = st.column_int64(0);
  r.name = st.column_text(1);
  r.display_name = st.column_text(2);
  r.image_path = st.column_text(3);
  r.status.service_type = u32(4);
  r.start_type = u32(5);
  r.delayed_auto_start = st.column_int64(6) != 0;
  r.error_control = u32(7);
  r.status.current_state = u32(8);
  r.status.controls_accepted = u32(9);
  r.status.win32_exit_code = u32(10);
  r.status.service_specific_exit_code = u32(11);
  r.status.check_point = u32(12);
  r.status.wait_hint_ms = u32(13);
  r.process_id = u32(14);
  r.process_start_ticks = st.column_int64(15);
  r.instance = st.column_int64(16);
  r.dispatcher_pid = st.column_int64(17);
  r.control_endpoint = st.column_text(18);
  r.start_args = unpack_args(st.column_blob(19));
  r.marked_for_delete = st.column_int64(20) != 0;
  r.denied_access = u32(21);
  r.load_order_group = st.column_text(22);
  r.dependencies = unpack_args(st.column_blob(23));
  r.starter_pid = st.column_int64(24);
  r.starter_start_ticks = st.column_int64(25);
  return r;
}

// Fills parameters 1 to 25, shared by the insert and the update. The id is left out: the insert
// lets SQLite assign it, and the update binds it as parameter 26.
void bind_record(sqlite::Statement& st, const ServiceRecord& r) {
  auto i64 = [](auto v) { return static_cast<std::int64_t>(v); };
  st.bind(1, r.name).bind(2, r.display_name).bind(3, r.image_path);
  st.bind(4, i64(r.status.service_type)).bind(5, i64(r.start_type)).bind(6, i64(r.delayed_auto_start ? 1 : 0));
  st.bind(7, i64(r.error_control)).bind(8, i64(r.status.current_state)).bind(9, i64(r.status.controls_accepted));
  st.bind(10, i64(r.status.win32_exit_code)).bind(11, i64(r.status.service_specific_exit_code));
  st.bind(12, i64(r.status.check_point)).bind(13, i64(r.status.wait_hint_ms)).bind(14, i64(r.process_id));
  st.bind(15, r.process_start_ticks).bind(16, r.instance).bind(17, r.dispatcher_pid).bind(18, r.control_endpoint);
  const auto packed = pack_args(r.start_args);
  st.bind_blob(19, std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()));
  st.bind(20, i64(r.marked_for_delete ? 1 : 0)).bind(21, i64(r.denied_access));
  st.bind(22, r.load_order_group);
  const auto dependencies = pack_args(r.dependencies);
  st.bind_blob(23, std::span(reinterpret_cast<const std::uint8_t*>(dependencies.data()), dependencies.size()));
  st.bind(24, r.starter_pid).bind(25, r.starter_start_ticks);
}

// Columns added after the first tables were made; a table from before gets them empty.
std::expected<void, sqlite::Error> add_later_columns(sqlite::Database& db) {
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the columns really present
  // have to be looked up before any are added.
  auto st = db.prepare("SELECT name FROM pragma_table_info('services')");
  if (!st) return std::unexpected(st.error());
  bool has_group = false;
  bool has_dependencies = false;
  bool has_starter = false;
  for (;;) {
    // A step has three outcomes: an error, a row (true), or the end of the rows (false). The other
    // loops in this file follow the same pattern.
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto name = st->column_text(0);
    has_group = has_group || name == "load_order_group";
    has_dependencies = has_dependencies || name == "dependencies";
    has_starter = has_starter || name == "starter_pid";
  }
  if (!has_group) {
    if (auto r = db.exec("ALTER TABLE services ADD COLUMN load_order_group TEXT NOT NULL DEFAULT ''"); !r) return r;
  }
  if (!has_dependencies) {
    if (auto r = db.exec("ALTER TABLE services ADD COLUMN dependencies BLOB NOT NULL DEFAULT x''"); !r) return r;
  }
  // One flag stands for both starter columns, because they are added together and the caller's
  // transaction commits both or neither. The default 0 means no starter is known, which
  // reconcile_process takes as a reason to leave a pending start alone.
  if (!has_starter) {
    if (auto r = db.exec("ALTER TABLE services ADD COLUMN starter_pid INTEGER NOT NULL DEFAULT 0;"
                         "ALTER TABLE services ADD COLUMN starter_start_ticks INTEGER NOT NULL DEFAULT 0");
        !r)
      return r;
  }
  return {};
}

}  // namespace

// Logs the database's own code and text first, since the Windows code returned keeps only the kind
// of failure. Whatever is neither transient nor a permission problem, a broken constraint
// included, is reported as a missing database.
WinError scm_db_error(const sqlite::Error& e) {
  log::warn(kLogTarget, "service table error {}: {}", e.code, e.text);
  switch (e.kind) {
    case sqlite::ErrorKind::Transient: return WinError{win::kServiceDatabaseLocked};
    case sqlite::ErrorKind::PermissionDenied: return WinError{win::kAccessDenied};
    default: return WinError{win::kDatabaseDoesNotExist};
  }
}

// Ignores case, in line with the NOCASE collation that name comparisons use inside the queries.
bool same_service_name(std::string_view a, std::string_view b) { return iequals(a, b); }

WinResult<ScmStore> ScmStore::open(const std::filesystem::path& root) {
  auto db = open_root_database(root, "scm.db");
  if (!db) return std::unexpected(scm_db_error(db.error()));
  // Table creation and the later columns share one transaction, so another process opening the
  // same file does not see a half-made schema.
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto schema = db->exec(
      "CREATE TABLE IF NOT EXISTS services("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      " display_name TEXT NOT NULL COLLATE NOCASE,"
      " image_path TEXT NOT NULL,"
      " service_type INTEGER NOT NULL,"
      " start_type INTEGER NOT NULL,"
      " delayed_auto_start INTEGER NOT NULL,"
      " error_control INTEGER NOT NULL,"
      " state INTEGER NOT NULL,"
      " controls_accepted INTEGER NOT NULL,"
      " win32_exit_code INTEGER NOT NULL,"
      " service_exit_code INTEGER NOT NULL,"
      " checkpoint INTEGER NOT NULL,"
      " wait_hint INTEGER NOT NULL,"
      " process_id INTEGER NOT NULL,"
      " process_start_ticks INTEGER NOT NULL,"
      " instance INTEGER NOT NULL,"
      " dispatcher_pid INTEGER NOT NULL,"
      " control_endpoint TEXT NOT NULL,"
      " start_args BLOB NOT NULL,"
      " marked_for_delete INTEGER NOT NULL,"
      " denied_access INTEGER NOT NULL,"
      " load_order_group TEXT NOT NULL DEFAULT '',"
      " dependencies BLOB NOT NULL DEFAULT x'',"
      " starter_pid INTEGER NOT NULL DEFAULT 0,"
      " starter_start_ticks INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS status_history("
      " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
      " service_id INTEGER NOT NULL,"
      " time_ms INTEGER NOT NULL,"
      " source TEXT NOT NULL,"
      " service_type INTEGER NOT NULL,"
      " state INTEGER NOT NULL,"
      " controls_accepted INTEGER NOT NULL,"
      " win32_exit_code INTEGER NOT NULL,"
      " service_exit_code INTEGER NOT NULL,"
      " checkpoint INTEGER NOT NULL,"
      " wait_hint INTEGER NOT NULL,"
      " process_id INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS status_history_by_service ON status_history(service_id, seq);");
  if (!schema) return std::unexpected(scm_db_error(schema.error()));
  // Has to follow the CREATE statements: on a new file the table then already has every column and
  // nothing is altered.
  if (auto r = add_later_columns(*db); !r) return std::unexpected(scm_db_error(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(scm_db_error(r.error()));
  return ScmStore(root, std::move(*db));
}

// The name column's NOCASE collation applies to the comparison, so "MySvc" finds "mysvc"; it folds
// ASCII letters only. An unknown name is an empty optional and not an error, which leaves the
// choice of error code to the caller.
WinResult<std::optional<ServiceRecord>> ScmStore::find(std::string_view name) {
  auto st = db_.prepare(fmt::format("SELECT {} FROM services WHERE name = ?1", kColumns));
  if (!st) return std::unexpected(scm_db_error(st.error()));
  st->bind(1, name);
  auto row = st->step();
  if (!row) return std::unexpected(scm_db_error(row.error()));
  if (!*row) return std::optional<ServiceRecord>();
  return std::optional<ServiceRecord>(read_record(*st));
}

WinResult<std::vector<std::string>> ScmStore::names() {
  auto st = db_.prepare("SELECT name FROM services ORDER BY name");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(scm_db_error(row.error()));
    if (!*row) return out;
    out.push_back(st->column_text(0));
  }
}

// Ignores record.id and returns the id SQLite assigned; the caller must store it in the record
// before calling update or append_history. A name that exists already, in whatever ASCII case,
// breaks the UNIQUE constraint and comes back as an error.
WinResult<std::int64_t> ScmStore::insert(const ServiceRecord& record) {
  auto st = db_.prepare(
      "INSERT INTO services(name, display_name, image_path, service_type, start_type, delayed_auto_start,"
      " error_control, state, controls_accepted, win32_exit_code, service_exit_code, checkpoint, wait_hint,"
      " process_id, process_start_ticks, instance, dispatcher_pid, control_endpoint, start_args,"
      " marked_for_delete, denied_access, load_order_group, dependencies, starter_pid, starter_start_ticks)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,"
      " ?23, ?24, ?25) RETURNING id");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  bind_record(*st, record);
  auto row = st->step();
  if (!row) return std::unexpected(scm_db_error(row.error()));
  return st->column_int64(0);
}

// Overwrites every column of the row, not just the changed ones, so a record read before someone
// else's write would undo that write. Matching by id allows the name itself to change. If the row
// is gone, nothing is written and the call still succeeds.
WinResult<void> ScmStore::update(const ServiceRecord& record) {
  auto st = db_.prepare(
      "UPDATE services SET name = ?1, display_name = ?2, image_path = ?3, service_type = ?4, start_type = ?5,"
      " delayed_auto_start = ?6, error_control = ?7, state = ?8, controls_accepted = ?9, win32_exit_code = ?10,"
      " service_exit_code = ?11, checkpoint = ?12, wait_hint = ?13, process_id = ?14, process_start_ticks = ?15,"
      " instance = ?16, dispatcher_pid = ?17, control_endpoint = ?18, start_args = ?19, marked_for_delete = ?20,"
      " denied_access = ?21, load_order_group = ?22, dependencies = ?23, starter_pid = ?24,"
      " starter_start_ticks = ?25 WHERE id = ?26");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  bind_record(*st, record);
  st->bind(26, record.id);
  if (auto r = st->run(); !r) return std::unexpected(scm_db_error(r.error()));
  return {};
}

// Opens no transaction of its own. The caller needs one around it, or a failure of the second
// statement leaves history rows without their service.
WinResult<void> ScmStore::remove(std::int64_t id) {
  for (auto sql : {"DELETE FROM services WHERE id = ?1", "DELETE FROM status_history WHERE service_id = ?1"}) {
    auto st = db_.prepare(sql);
    if (!st) return std::unexpected(scm_db_error(st.error()));
    st->bind(1, id);
    if (auto r = st->run(); !r) return std::unexpected(scm_db_error(r.error()));
  }
  return {};
}

// Display names share one namespace with service names, so both columns are compared, each without
// regard to ASCII case. Passing the service's own id as except_id lets it keep its present name.
WinResult<bool> ScmStore::display_name_taken(std::string_view display_name, std::int64_t except_id) {
  auto st = db_.prepare("SELECT 1 FROM services WHERE id <> ?2 AND (name = ?1 OR display_name = ?1) LIMIT 1");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  st->bind(1, display_name).bind(2, except_id);
  auto row = st->step();
  if (!row) return std::unexpected(scm_db_error(row.error()));
  return *row;
}

// Stores a copy of the status as it stands in the record, so it belongs after the record's fields
// are set and in the same transaction as the update. The source says who reported the change, for
// instance "manager" for a process found dead.
WinResult<void> ScmStore::append_history(const ServiceRecord& record, std::string_view source) {
  auto st = db_.prepare(
      "INSERT INTO status_history(service_id, time_ms, source, service_type, state, controls_accepted,"
      " win32_exit_code, service_exit_code, checkpoint, wait_hint, process_id)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  const auto& s = record.status;
  auto i64 = [](std::uint32_t v) { return static_cast<std::int64_t>(v); };
  st->bind(1, record.id).bind(2, now_ms()).bind(3, source).bind(4, i64(s.service_type));
  st->bind(5, i64(s.current_state)).bind(6, i64(s.controls_accepted)).bind(7, i64(s.win32_exit_code));
  st->bind(8, i64(s.service_specific_exit_code)).bind(9, i64(s.check_point)).bind(10, i64(s.wait_hint_ms));
  st->bind(11, i64(record.process_id));
  if (auto r = st->run(); !r) return std::unexpected(scm_db_error(r.error()));
  return {};
}

// The join goes through the current services row, so an unknown or removed service gives an empty
// list and no error. Ordering by seq gives the order of insertion even if the clock was set back
// in between.
WinResult<std::vector<StatusHistoryEntry>> ScmStore::history(std::string_view name) {
  auto st = db_.prepare(
      "SELECT h.time_ms, h.source, h.service_type, h.state, h.controls_accepted, h.win32_exit_code,"
      " h.service_exit_code, h.checkpoint, h.wait_hint, h.process_id FROM status_history h"
      " JOIN services s ON s.id = h.service_id WHERE s.name = ?1 ORDER BY h.seq");
  if (!st) return std::unexpected(scm_db_error(st.error()));
  st->bind(1, name);
  std::vector<StatusHistoryEntry> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(scm_db_error(row.error()));
    if (!*row) return out;
    auto u32 = [&](int c) { return static_cast<std::uint32_t>(st->column_int64(c)); };
    out.push_back(StatusHistoryEntry{st->column_int64(0), st->column_text(1),
                                     ServiceStatus{u32(2), u32(3), u32(4), u32(5), u32(6), u32(7), u32(8)}, u32(9)});
  }
}

// Turns a record whose process has died into STOPPED, or brings it up to date if the row has moved
// on. The liveness checks come first and without a transaction, so the usual case of a live
// process takes no database lock. On an error the record may already hold values that were not
// committed.
WinResult<void> ScmStore::reconcile_process(ServiceRecord& record) {
  if (record.status.current_state == svc::kStopped) return {};
  if (record.process_id == 0) {
    // No process recorded yet: only a start whose starter died before it recorded one is over
    // (a driver runs without a process; a service that reached its dispatcher records itself).
    if (record.status.current_state != svc::kStartPending || record.starter_pid == 0) return {};
    // Start ticks go with the pid because Linux reuses pids, and the number alone could belong to
    // a newer process.
    if (process_alive(static_cast<pid_t>(record.starter_pid), record.starter_start_ticks)) return {};
    // The starter may be gone while the service is already connecting. A live dispatcher keeps the
    // start going; the row holds no start ticks for it, hence the 0.
    if (record.dispatcher_pid != 0 && process_alive(static_cast<pid_t>(record.dispatcher_pid), 0)) return {};
    log::warn(kLogTarget, "service {} start ended with its starter (process {}) before the service ran", record.name,
              record.starter_pid);
  } else {
    if (process_alive(static_cast<pid_t>(record.process_id), record.process_start_ticks)) return {};
    log::warn(kLogTarget, "service {} process {} ended without reporting SERVICE_STOPPED", record.name,
              record.process_id);
  }
  // From here the row is read again, judged and written under one transaction, so that two
  // processes noticing the same death do not both record it.
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  // Another process may have seen it first; act on the current row.
  auto fresh = find(record.name);
  if (!fresh) return std::unexpected(fresh.error());
  // A different instance means the service was started again since the caller's read: with 4 in
  // the record and 5 in the row, the dead process belongs to the old run and must not stop the new
  // one. A row that is already STOPPED was handled elsewhere. In both cases the record takes over
  // the row; if the row is gone, the record stays as it was passed in.
  if (!*fresh || (*fresh)->instance != record.instance || (*fresh)->status.current_state == svc::kStopped) {
    if (*fresh) record = **fresh;
    return {};
  }
  // It moved on meanwhile: recorded its process, reached its dispatcher (a dispatcher that
  // connected after the first look above is alive: it just wrote the row).
  if ((*fresh)->process_id != record.process_id || (*fresh)->status.current_state != record.status.current_state ||
      (*fresh)->dispatcher_pid != record.dispatcher_pid) {
    record = **fresh;
    return {};
  }
  // Continues from the fresh row, so changes to other fields, such as the start type or the delete
  // mark, are not overwritten by the caller's older copy.
  record = **fresh;
  // Keeps the service type, accepts no controls and reports 1067 as the exit code; the
  // service-specific code, checkpoint and wait hint go to 0.
  record.status = ServiceStatus{record.status.service_type, svc::kStopped, 0, win::kProcessAborted, 0, 0, 0};
  record.starter_pid = 0;
  record.starter_start_ticks = 0;
  record.process_id = 0;
  record.dispatcher_pid = 0;
  record.control_endpoint.clear();
  // A service marked for delete loses its row, history included, once its process is gone. The
  // caller's record still shows STOPPED and the mark, which is how it can tell.
  if (record.marked_for_delete) {
    if (auto r = remove(record.id); !r) return r;
  } else {
    if (auto r = update(record); !r) return r;
    if (auto r = append_history(record, "manager"); !r) return r;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(scm_db_error(r.error()));
  return {};
}

// Both setting and checking a fault pass through here, so one set for "MySvc" also matches a check
// for "MYSVC".
std::string scm_fault_name(std::string_view service) {
  return service == "*" ? std::string(service) : ascii_lower(service);
}

// Meant to be called before the real operation: a matching fault gives its error code in place of
// the operation's result, and without one the call succeeds.
WinResult<void> ScmStore::check_fault(std::string_view operation, std::string_view service) {
  const std::string objects[] = {scm_fault_name(service)};
  if (auto fault = faults_.take(kFaultFacility, operation, objects)) return std::unexpected(*fault);
  return {};
}

// Can block for as long as the matching fault exists, so a caller must not hold a lock that others
// need in order to go on.
void ScmStore::hold_after(std::string_view operation, std::string_view service) {
  faults_.hold_after(kFaultFacility, operation, scm_fault_name(service));
}

WinResult<void> ScmStore::inject_fault(const ScmFault& fault) {
  // The wildcard "*" is stored as an empty object name, not as a service called "*".
  const std::string object = fault.service == "*" ? std::string() : scm_fault_name(fault.service);
  // A negative count becomes nullopt, meaning no count is set, while 3 is passed on as 3. A
  // negative skip is raised to 0 below, because the cast to unsigned would turn -1 into
  // 4294967295.
  const std::optional<std::uint32_t> count =
      fault.remaining < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(fault.remaining));
  if (!faults_.set(kFaultFacility, fault.operation, fault.error, count, object,
                   static_cast<std::uint32_t>(std::max<std::int64_t>(fault.skip, 0))))
    return std::unexpected(WinError{win::kFilenameExcedRange});
  return {};
}

}  // namespace vexa::platform::host
