/*
 * Keeps toasts as rows of a SQLite database under a root directory, so the process that shows a
 * toast and the one that dismisses or activates it need share nothing but that directory. Showing
 * inserts a row in state Shown and starts a thread that polls it; dismissing or activating changes
 * the state and raises event_pending; the thread claims that flag and calls the handler. A row
 * leaves Shown once and never returns to it, which limits a toast to one event. Threads and calls
 * each open their own connection, so the database does the locking between them.
 */
#include "libs/platform/host/toast.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::toast";

// Runs on each open, hence IF NOT EXISTS. AUTOINCREMENT never hands out an id twice, so a thread
// still polling an old toast cannot pick up a newer one. event_pending is the hand-over flag
// between the process that sets an event and the one that polls; delivered records that the event
// was claimed. A NULL reason means none was given.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS toasts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_id TEXT NOT NULL,
  tag TEXT NOT NULL,
  group_name TEXT NOT NULL,
  xml TEXT NOT NULL,
  pid INTEGER NOT NULL,
  state INTEGER NOT NULL,
  reason INTEGER,
  activation_arguments TEXT NOT NULL DEFAULT '',
  event_pending INTEGER NOT NULL DEFAULT 0,
  delivered INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS toast_refused_apps(
  app_id TEXT PRIMARY KEY,
  hresult INTEGER NOT NULL);
)sql";

// The SQLite text goes to the log only; the caller gets the general failure code.
WinError platform_failure(const sqlite::Error& e) {
  log::warn(kLogTarget, "toast store failed: {}", e.text);
  return WinError{toast_hresult::kFail};
}

std::expected<sqlite::Database, WinError> open_store(const std::filesystem::path& root) {
  std::error_code ec;
  // The error code is not examined: a directory that could not be made shows up as a failing open
  // on the next line.
  std::filesystem::create_directories(root, ec);
  auto db = sqlite::Database::open(root / "toasts.db");
  if (!db) return std::unexpected(platform_failure(db.error()));
  // WAL lets the showing process poll while a test or another process writes.
  if (auto r = db->exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(platform_failure(r.error()));
  if (auto r = db->exec(kSchema); !r) return std::unexpected(platform_failure(r.error()));
  return std::move(*db);
}

// Windows accepts any well-formed document in LoadXml; a toast needs a `toast` root element.
bool looks_like_toast_document(std::string_view xml) { return xml.starts_with("<toast") && xml.ends_with(">"); }

// Owns the thread that watches one toast, and through it a share of the handler. It must not be
// destroyed from inside a handler call, since the thread would then have to join itself.
class HostShownToast final : public ShownToast {
 public:
  HostShownToast(std::filesystem::path root, std::int64_t id, std::shared_ptr<ToastEventHandler> handler,
                 std::chrono::milliseconds poll_interval)
      : thread_([this, root = std::move(root), id, handler = std::move(handler), poll_interval](std::stop_token stop) {
          runtime::set_current_thread_name("toast-events");
          poll(stop, root, id, *handler, poll_interval);
        }) {}

  // The join comes after this body, when thread_ is destroyed, so a handler call in progress
  // finishes first. The toast's row is left as it is.
  ~HostShownToast() override {
    thread_.request_stop();
    wake_.notify_all();
  }

 private:
  void poll(std::stop_token stop, const std::filesystem::path& root, std::int64_t id, ToastEventHandler& handler,
            std::chrono::milliseconds poll_interval) {
    auto db = open_store(root);
    if (!db) return;
    // The row is checked before the first wait, so an event set before the thread got here is
    // delivered without a delay.
    while (!stop.stop_requested()) {
      if (!deliver_pending(*db, id, handler)) return;
      std::unique_lock lock(mutex_);
      // An interruptible sleep: the predicate is always false, so only the interval or a stop
      // request ends it. The mutex guards no data and is free again while the handler runs.
      wake_.wait_for(lock, stop, poll_interval, [] { return false; });
    }
  }

  // Claims a pending event of the toast and hands it to the handler; false once the toast can
  // have no further event (after a dismissal or activation, or when the row is gone).
  static bool deliver_pending(sqlite::Database& db, std::int64_t id, ToastEventHandler& handler) {
    // Test and clear are one statement, so of two claimants only one sees a changed row. Clearing
    // before the handler runs means a handler is called at most once; delivered therefore says
    // claimed, not handled.
    auto claim = db.prepare("UPDATE toasts SET event_pending = 0, delivered = 1 WHERE id = ? AND event_pending = 1");
    if (!claim) return true;
    claim->bind(1, id);
    // No changed row is the usual case, no event yet. A failed statement is treated alike and
    // tried again at the next poll.
    if (!claim->run() || db.changes() != 1) return true;
    auto read = db.prepare("SELECT state, reason, activation_arguments FROM toasts WHERE id = ?");
    if (!read) return false;
    read->bind(1, id);
    auto row = read->step();
    if (!row || !*row) return false;
    const auto state = static_cast<ToastState>(read->column_int64(0));
    if (state == ToastState::Dismissed) {
      std::optional<ToastDismissalReason> reason;
      if (!read->is_null(1)) reason = static_cast<ToastDismissalReason>(read->column_int64(1));
      handler.on_dismissed(reason);
    } else if (state == ToastState::Activated) {
      handler.on_activated(read->column_text(2));
    }
    // The claimed event was the last one: set_event changes only rows that are still Shown.
    return false;
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts after, and is joined before, the members it uses
};

class HostToastNotifier final : public ToastNotifier {
 public:
  HostToastNotifier(std::filesystem::path root, std::chrono::milliseconds poll_interval)
      : root_(std::move(root)), poll_interval_(poll_interval) {}

  // Arguments are checked before the store is touched, and a refused application gets its recorded
  // code back before any row is written.
  WinResult<std::unique_ptr<ShownToast>> show(const ToastRequest& request,
                                              std::shared_ptr<ToastEventHandler> handler) override {
    if (!looks_like_toast_document(request.xml) || request.app_id.empty() || !handler)
      return std::unexpected(WinError{toast_hresult::kInvalidArg});
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());

    auto refused = db->prepare("SELECT hresult FROM toast_refused_apps WHERE app_id = ?");
    if (!refused) return std::unexpected(platform_failure(refused.error()));
    refused->bind(1, request.app_id);
    auto row = refused->step();
    if (!row) return std::unexpected(platform_failure(row.error()));
    if (*row) return std::unexpected(WinError{static_cast<std::uint32_t>(refused->column_int64(0))});

    // Makes the replacement and the insert visible together, so no reader finds the old toast
    // replaced without its successor.
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return std::unexpected(platform_failure(tx.error()));
    // A toast with the same application, tag and group replaces the one on screen.
    auto replace =
        db->prepare("UPDATE toasts SET state = ? WHERE app_id = ? AND tag = ? AND group_name = ? AND state = ?");
    if (!replace) return std::unexpected(platform_failure(replace.error()));
    // Showing the same application, tag and group twice leaves row 1 Replaced and row 2 Shown.
    // event_pending stays untouched, so the replaced toast's handler is not called.
    replace->bind(1, static_cast<std::int64_t>(ToastState::Replaced))
        .bind(2, request.app_id)
        .bind(3, request.tag)
        .bind(4, request.group)
        .bind(5, static_cast<std::int64_t>(ToastState::Shown));
    if (auto r = replace->run(); !r) return std::unexpected(platform_failure(r.error()));
    auto insert = db->prepare("INSERT INTO toasts(app_id, tag, group_name, xml, pid, state) VALUES(?, ?, ?, ?, ?, ?)");
    if (!insert) return std::unexpected(platform_failure(insert.error()));
    insert->bind(1, request.app_id)
        .bind(2, request.tag)
        .bind(3, request.group)
        .bind(4, request.xml)
        .bind(5, static_cast<std::int64_t>(::getpid()))
        .bind(6, static_cast<std::int64_t>(ToastState::Shown));
    if (auto r = insert->run(); !r) return std::unexpected(platform_failure(r.error()));
    // SQLite keeps this id per connection, so it must be read on the one that inserted; inserts by
    // other processes do not disturb it.
    const std::int64_t id = last_insert_id(*db);
    if (auto r = tx->commit(); !r) return std::unexpected(platform_failure(r.error()));
    // Only after the commit, because the new thread reads through its own connection and would not
    // see an uncommitted row.
    return std::make_unique<HostShownToast>(root_, id, std::move(handler), poll_interval_);
  }

 private:
  static std::int64_t last_insert_id(sqlite::Database& db) {
    auto q = db.prepare("SELECT last_insert_rowid()");
    if (!q) return 0;
    auto row = q->step();
    return row && *row ? q->column_int64(0) : 0;
  }

  std::filesystem::path root_;
  std::chrono::milliseconds poll_interval_;
};

// State, reason, arguments and flag change in one statement, so the polling thread never claims a
// half-written event. The first caller wins: dismiss(3) followed by activate(3) gives true, then
// false, and the handler hears only of the dismissal.
WinResult<bool> set_event(const std::filesystem::path& root, std::int64_t id, ToastState state,
                          std::optional<ToastDismissalReason> reason, std::string_view arguments) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto update = db->prepare(
      "UPDATE toasts SET state = ?, reason = ?, activation_arguments = ?, event_pending = 1 "
      "WHERE id = ? AND state = ?");
  if (!update) return std::unexpected(platform_failure(update.error()));
  update->bind(1, static_cast<std::int64_t>(state));
  if (reason) {
    update->bind(2, static_cast<std::int64_t>(*reason));
  } else {
    update->bind_null(2);
  }
  // An empty view may have no data pointer, which SQLite would store as NULL.
  update->bind(3, arguments.empty() ? std::string_view("") : arguments)
      .bind(4, id)
      .bind(5, static_cast<std::int64_t>(ToastState::Shown));
  if (auto r = update->run(); !r) return std::unexpected(platform_failure(r.error()));
  // False is not a failure: the id is unknown, or the toast was already dismissed, activated or
  // replaced.
  return db->changes() == 1;
}

}  // namespace

std::unique_ptr<ToastNotifier> make_toast_notifier(const std::filesystem::path& root,
                                                   std::chrono::milliseconds poll_interval) {
  return std::make_unique<HostToastNotifier>(root, poll_interval);
}

ToastCenter::ToastCenter(std::filesystem::path root) : root_(std::move(root)) {}

// Returns toasts in every state, oldest first, as ended ones keep their rows. An error partway
// discards the records read so far.
WinResult<std::vector<ToastRecord>> ToastCenter::list() const {
  auto db = open_store(root_);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare(
      "SELECT id, app_id, tag, group_name, xml, pid, state, reason, activation_arguments, delivered "
      "FROM toasts ORDER BY id");
  if (!q) return std::unexpected(platform_failure(q.error()));
  std::vector<ToastRecord> records;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(platform_failure(row.error()));
    if (!*row) break;
    ToastRecord r;
    r.id = q->column_int64(0);
    r.app_id = q->column_text(1);
    r.tag = q->column_text(2);
    r.group = q->column_text(3);
    r.xml = q->column_text(4);
    r.pid = q->column_int64(5);
    r.state = static_cast<ToastState>(q->column_int64(6));
    if (!q->is_null(7)) r.reason = static_cast<ToastDismissalReason>(q->column_int64(7));
    r.activation_arguments = q->column_text(8);
    r.delivered = q->column_int64(9) != 0;
    records.push_back(std::move(r));
  }
  return records;
}

WinResult<bool> ToastCenter::dismiss(std::int64_t id, std::optional<ToastDismissalReason> reason) {
  return set_event(root_, id, ToastState::Dismissed, reason, {});
}

WinResult<bool> ToastCenter::activate(std::int64_t id, std::string_view arguments) {
  return set_event(root_, id, ToastState::Activated, std::nullopt, arguments);
}

// Affects later calls of show only; toasts on screen stay. A second refusal of the same
// application overwrites the first code.
WinResult<void> ToastCenter::refuse_app(std::string_view app_id, std::uint32_t hresult) {
  auto db = open_store(root_);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("INSERT OR REPLACE INTO toast_refused_apps(app_id, hresult) VALUES(?, ?)");
  if (!q) return std::unexpected(platform_failure(q.error()));
  // Widened without a sign: 0x80070005 is stored as 2147942405, and the cast in show gives the
  // same 32 bits back.
  q->bind(1, app_id).bind(2, static_cast<std::int64_t>(hresult));
  if (auto r = q->run(); !r) return std::unexpected(platform_failure(r.error()));
  return {};
}

}  // namespace vexa::platform::host
