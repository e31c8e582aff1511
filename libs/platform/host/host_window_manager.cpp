/*
 * Plays the Windows window manager on Linux: windows, hooks and session state live in a database
 * shared by the processes under one root. A change updates the database first, then sends a small
 * datagram to the socket of each process registered for it. There a listener thread parses the
 * datagram and posts work to the message loop of the owning thread, which calls the hook or
 * subclass procedure; timers take the same way from a thread of their own. Window procedures,
 * loops and timers are known just to the process that set them, and mu_ guards them. The free
 * functions at the end are test handles that change or read the shared state from outside.
 */
#include "libs/platform/host/host_window_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/keyboard_layouts.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/win_time.h"

namespace vexa::platform::host {
namespace {

// Database failures in this code are reported with this one code, and read_held takes it as the
// sign to drop its connection.
constexpr std::uint32_t kDatabaseError = 1359;  // ERROR_INTERNAL_ERROR
constexpr std::int64_t kFirstHookHandle = 0x40000000;
// The one desktop of the session that programs run on ("Default"); the secure desktop has no
// handle here because no program of ours runs on it.
constexpr DesktopHandle kDefaultDesktop = 0x30000010;
// Reported by query_session_info_ex and passed as the last parameter of the session-change
// message, so a receiver can match the two.
constexpr std::uint32_t kSessionId = 1;

// The SQLite text is dropped; callers get just the code.
WinError db_error(const sqlite::Error&) { return WinError{kDatabaseError}; }

// A listening process binds a socket here named after its pid, and senders build the same path
// from the pid column. Sender, listener and destructor must agree on it.
std::filesystem::path event_folder(const std::filesystem::path& root) { return root / "desktop" / "winevents"; }

// The kernel's thread id, not the pthread one: it is stored in tables that other processes read,
// and thread_desktop looks such ids up under /proc.
std::uint32_t own_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

// ---- delivery between processes ----------------------------------------------------------------

// One datagram per event: "E <event> <window> <thread> <time>" (a WinEvent) or
// "S <window> <code>" (a session change for a registered window).
void send_datagram(const std::filesystem::path& root, std::int64_t pid, const std::string& text) {
  // Delivery is best effort. With MSG_DONTWAIT a receiver whose queue is full loses the event
  // instead of stalling the sender, and no failure here reaches the caller.
  UniqueFd holder;
  auto address = unix_socket_address(event_folder(root) / std::to_string(pid), holder);
  if (!address) return;
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  // A holder that has gone (killed without unhooking) leaves no socket: nothing to deliver.
  (void)::sendto(fd.get(), text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&*address),
                 sizeof *address);
}

// Cut to 32 bits as the event time is, so it wraps: a tick count of 4294967301 is sent as 5.
std::uint32_t event_time_now() { return static_cast<std::uint32_t>(tick_count_ms()); }

WinResult<void> raise_win_event(const std::filesystem::path& root, sqlite::Database& db, std::uint32_t event,
                                WindowHandle window, std::uint32_t thread_id) {
  // DISTINCT sends one datagram per process, since the receiver hands it to all of its matching
  // hooks. With two matching hooks in one process, a datagram per hook would call both of them
  // twice, four calls in place of two.
  auto st = db.prepare("SELECT DISTINCT pid FROM hooks WHERE event_min <= ?1 AND ?1 <= event_max");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, std::int64_t{event});
  // Formatted once before the loop, so all receivers see the same event time.
  const auto text = fmt::format("E {} {} {} {}", event, window, thread_id, event_time_now());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    send_datagram(root, st->column_int64(0), text);
  }
  return {};
}

WinResult<void> raise_session_change(const std::filesystem::path& root, sqlite::Database& db, std::uint32_t code) {
  // One datagram per window here, not per process: the text names the window, and the receiver
  // posts it to that window alone.
  auto st = db.prepare("SELECT handle, pid FROM session_windows ORDER BY handle");
  if (!st) return std::unexpected(db_error(st.error()));
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    send_datagram(root, st->column_int64(1), fmt::format("S {} {}", st->column_int64(0), code));
  }
  return {};
}

// ---- table reads -------------------------------------------------------------------------------

struct Row {
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::string class_name;
  WindowHandle parent = 0;
  bool visible = false;
  bool minimized = false;
  WindowRect rect;
};

// Three outcomes: an error when the database fails, an empty optional when there is no such
// window, else the row. Zero and handles above INT64_MAX are answered without a query, as SQLite
// integers are signed 64-bit and couldn't hold the latter.
WinResult<std::optional<Row>> read_row(sqlite::Database& db, WindowHandle window) {
  if (window == 0 || window > static_cast<std::uint64_t>(INT64_MAX)) return std::optional<Row>();
  auto st = db.prepare(
      "SELECT pid, thread_id, class_name, parent, visible, minimized, x, y, width, height FROM windows"
      " WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(window));
  auto row = st->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::optional<Row>();
  Row r;
  r.pid = static_cast<std::uint32_t>(st->column_int64(0));
  r.thread_id = static_cast<std::uint32_t>(st->column_int64(1));
  r.class_name = st->column_text(2);
  r.parent = static_cast<WindowHandle>(st->column_int64(3));
  r.visible = st->column_int64(4) != 0;
  r.minimized = st->column_int64(5) != 0;
  const auto x = static_cast<std::int32_t>(st->column_int64(6));
  const auto y = static_cast<std::int32_t>(st->column_int64(7));
  // The table holds position and size, the rectangle holds edges: x 100 with width 800 gives left
  // 100 and right 900.
  r.rect = WindowRect{x, y, x + static_cast<std::int32_t>(st->column_int64(8)),
                      y + static_cast<std::int32_t>(st->column_int64(9))};
  return std::optional<Row>(std::move(r));
}

// For callers that need the window to exist: the empty result of read_row becomes an
// invalid-handle error.
WinResult<Row> existing_row(sqlite::Database& db, WindowHandle window) {
  auto row = read_row(db, window);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(WinError{kInvalidWindowHandle});
  return std::move(**row);
}

WinResult<SessionState> read_session(sqlite::Database& db) {
  auto st = db.prepare("SELECT foreground, connected, locked, secure_desktop FROM session WHERE id = 0");
  if (!st) return std::unexpected(db_error(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(db_error(row.error()));
  // The state is the single row with id 0; its absence counts as a broken database, not as some
  // default state.
  if (!*row) return std::unexpected(WinError{kDatabaseError});
  return SessionState{static_cast<WindowHandle>(st->column_int64(0)), st->column_int64(1) != 0,
                      st->column_int64(2) != 0, st->column_int64(3) != 0};
}

// Runs the text as it stands, with no bound values. Callers put just integers and fixed column
// names into it; text from a program belongs in a prepared statement.
WinResult<void> exec(sqlite::Database& db, const std::string& sql) {
  if (auto done = db.exec(sql); !done) return std::unexpected(db_error(done.error()));
  return {};
}

// ---- this process's side -----------------------------------------------------------------------

class HostWindowManager final : public WindowManager, public std::enable_shared_from_this<HostWindowManager> {
 public:
  explicit HostWindowManager(std::filesystem::path root) : root_(std::move(root)), pid_(::getpid()) {}

  ~HostWindowManager() override {
    {
      // Set under the lock so that the timer thread either sees it before it waits or is already
      // waiting when the notification comes. The lock must be released before the joins, because
      // both threads take it.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    timers_changed_.notify_all();
    if (timer_thread_.joinable()) timer_thread_.join();
    // The listener sleeps in poll without a time limit, so a write to the eventfd is what wakes
    // it. The descriptor is valid just when a listener was started.
    if (stop_fd_.valid()) {
      const std::uint64_t one = 1;
      (void)::write(stop_fd_.get(), &one, sizeof one);
    }
    if (listener_.joinable()) listener_.join();
    // Removed after the listener has ended. The path exists under this pid alone, and senders that
    // come later find no socket.
    if (socket_.valid()) std::filesystem::remove(event_folder(root_) / std::to_string(pid_));
  }

  std::uint32_t current_thread_id() override { return own_thread_id(); }
  std::uint64_t tick_count64() override { return tick_count_ms(); }
  std::int64_t performance_counter() override { return query_performance_counter(); }
  std::int64_t performance_frequency() override { return kPerformanceFrequency; }

  void attach_message_loop(MessageLoopPost post) override {
    // Registers the loop under the calling thread's id, so it must be called on the thread that
    // runs the loop. A second call on that thread replaces the first. `post` is later called from
    // other threads with mu_ held: it has to queue the work and return, since running it at once
    // would lock mu_ again.
    std::lock_guard lock(mu_);
    loops_[own_thread_id()] = std::move(post);
  }
  void detach_message_loop() override {
    // Work for this thread is dropped from here on; what the loop already queued is outside this
    // object's reach.
    std::lock_guard lock(mu_);
    loops_.erase(own_thread_id());
  }

  WindowHandle foreground_window() override {
    auto session = read_held([](sqlite::Database& db) { return read_session(db); });
    // A failed read looks the same as no foreground window: both give 0.
    return session ? session->foreground : 0;
  }

  WinResult<WindowThreadProcess> window_thread_process_id(WindowHandle window) override {
    auto row = with_row(window);
    if (!row) return std::unexpected(row.error());
    return WindowThreadProcess{row->thread_id, row->pid};
  }
  WinResult<std::string> class_name(WindowHandle window) override {
    auto row = with_row(window);
    if (!row) return std::unexpected(row.error());
    return row->class_name;
  }
  WinResult<WindowHandle> parent_window(WindowHandle window) override {
    auto row = with_row(window);
    if (!row) return std::unexpected(row.error());
    return row->parent;
  }
  WindowHandle find_child_window(WindowHandle parent, WindowHandle after, std::string_view class_name) override {
    auto found = read_held([&](sqlite::Database& db) -> WinResult<WindowHandle> {
      // Handles are walked in ascending order, so passing the last result as `after` gives the
      // next match and 0 starts from the beginning. Message-only windows are left out. No match
      // and a failed query both return 0.
      auto st = db.prepare(
          "SELECT handle FROM windows WHERE parent = ?1 AND class_name = ?2 AND handle > ?3 AND message_only = 0"
          " ORDER BY handle LIMIT 1");
      if (!st) return std::unexpected(db_error(st.error()));
      st->bind(1, static_cast<std::int64_t>(parent)).bind(2, class_name).bind(3, static_cast<std::int64_t>(after));
      auto row = st->step();
      if (!row) return std::unexpected(db_error(row.error()));
      return *row ? static_cast<WindowHandle>(st->column_int64(0)) : 0;
    });
    return found.value_or(0);
  }
  // Visible only when the window and every ancestor are.
  bool is_window_visible(WindowHandle window) override {
    auto visible = read_held([&](sqlite::Database& db) -> WinResult<bool> {
      // Climbs the parent chain until it reaches 0: a window 7 with top-level parent 3 takes two
      // reads. The limit of 64 ends a chain that loops; the handle is then still not 0, and the
      // answer is not visible.
      for (int depth = 0; window != 0 && depth < 64; ++depth) {
        auto row = read_row(db, window);
        if (!row) return std::unexpected(row.error());
        if (!*row || !(*row)->visible) return false;
        window = (*row)->parent;
      }
      return window == 0;
    });
    return visible.value_or(false);
  }
  bool is_iconic(WindowHandle window) override {
    auto row = with_row(window);
    return row && row->minimized;
  }
  WinResult<WindowRect> window_rect(WindowHandle window) override {
    auto row = with_row(window);
    if (!row) return std::unexpected(row.error());
    return row->rect;
  }

  KeyboardLayout keyboard_layout(std::uint32_t thread_id) override {
    // Thread 0 means the calling thread.
    const std::uint32_t thread = thread_id != 0 ? thread_id : own_thread_id();
    auto layout = read_held([&](sqlite::Database& db) { return thread_keyboard_layout(db, thread); });
    // A layout is returned in any case: when the read fails, the US one stands in.
    return layout ? *layout : *layout_from_id(kUsLayoutId);
  }
  std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t map_type, KeyboardLayout layout) override {
    return map_scan_code(code, map_type, layout);
  }

  WinResult<WindowHandle> create_message_window(std::string_view class_name, std::string_view title) override {
    TopLevelWindow w;
    w.pid = static_cast<std::uint32_t>(pid_);
    std::error_code ec;
    // On failure the path is empty, and so is the stored name; creating the window still goes on.
    w.process_name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    w.title = std::string(title);
    const auto thread = own_thread_id();
    // The row is written before mu_ is taken, so the database work doesn't hold up the timer and
    // listener threads. The start ticks are stored beside the pid because the kernel can give the
    // same pid to a later process.
    auto added = add_window(root_, w,
                            WindowRowExtras{.thread_id = thread,
                                            .class_name = std::string(class_name),
                                            .visible = false,
                                            .message_only = true,
                                            .owner_start = process_start_ticks(static_cast<pid_t>(pid_))});
    if (!added) return std::unexpected(added.error());
    std::lock_guard lock(mu_);
    // Makes the window this thread's own: subclass, timer and notification calls from another
    // thread are refused with access denied.
    windows_[added->handle].thread_id = thread;
    return added->handle;
  }

  WinResult<void> destroy_window(WindowHandle window) override {
    // A copy, so the subclass procedure below can run without the lock and may change the list
    // itself.
    std::optional<OwnWindow> own;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(window);
      if (it != windows_.end()) {
        if (it->second.thread_id != own_thread_id()) return std::unexpected(WinError{win::kAccessDenied});
        own = it->second;
        // Timers go first, so no timer message reaches the window after its destroy message: a
        // tick already queued finds its timer missing and is dropped.
        for (auto t = timers_.begin(); t != timers_.end();) t = t->first.first == window ? timers_.erase(t) : ++t;
      }
    }
    if (!own) {
      // Not a window of this process. One that exists belongs to someone else and gives access
      // denied; an unknown handle gives the invalid-handle error from the lookup.
      auto row = with_row(window);
      if (!row) return std::unexpected(row.error());
      return std::unexpected(WinError{win::kAccessDenied});
    }
    // Called directly, as this is the owning thread. The window is still in windows_ at this
    // point, so the procedure can remove its own subclass from within the call.
    if (!own->subclasses.empty()) {
      const auto& top = own->subclasses.back();
      top.proc(window, kWmNcDestroyMessage, 0, 0, top.id, top.ref_data);
    }
    {
      std::lock_guard lock(mu_);
      // Forgotten here before the shared row goes, so messages still queued for it are dropped in
      // deliver_message.
      windows_.erase(window);
    }
    return close_window(root_, window);
  }

  WinResult<void> set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                                      std::uintptr_t ref_data) override {
    std::lock_guard lock(mu_);
    auto own = own_window(window);
    if (!own) return std::unexpected(own.error());
    auto& list = (*own)->subclasses;
    // Procedure and id together name a subclass. Installing the same pair again just replaces its
    // data and keeps its place; a new pair goes to the end and becomes the one that gets messages.
    for (auto& s : list)
      if (s.proc == proc && s.id == subclass_id) {
        s.ref_data = ref_data;
        return {};
      }
    list.push_back(Subclass{proc, subclass_id, ref_data});
    return {};
  }
  bool remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) override {
    std::lock_guard lock(mu_);
    auto own = own_window(window);
    if (!own) return false;
    auto& list = (*own)->subclasses;
    const auto before = list.size();
    std::erase_if(list, [&](const Subclass& s) { return s.proc == proc && s.id == subclass_id; });
    // The sizes differ just when the pair was found, so removing it a second time returns false.
    return list.size() != before;
  }
  // A message-only "STATIC" window does nothing with a message its subclasses pass on.
  std::intptr_t def_subclass_proc(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t) override { return 0; }

  WinResult<void> set_timer(WindowHandle window, std::uintptr_t timer_id, std::uint32_t elapse_ms) override {
    {
      std::lock_guard lock(mu_);
      auto own = own_window(window);
      if (!own) return std::unexpected(own.error());
      // Periods below 10 ms are raised to 10, so 0 doesn't make the timer thread spin; 250 stays
      // 250.
      const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(elapse_ms, 10));
      // Setting an existing id replaces the timer and starts its period anew. The fresh generation
      // makes ticks queued by the replaced timer invalid. The counter is shared by all timers and
      // isn't reset, so killing and setting an id again also gets a new number.
      timers_[{window, timer_id}] =
          Timer{std::chrono::steady_clock::now() + period, period, (*own)->thread_id, ++timer_generation_};
      // The thread starts with the first timer and runs until the destructor, even if no timers
      // are left.
      if (!timer_thread_.joinable()) timer_thread_ = std::thread([this] { run_timers(); });
    }
    // The thread may be asleep until a later timer is due, or without limit; it has to wake to
    // take the new one into account.
    timers_changed_.notify_all();
    return {};
  }
  WinResult<void> kill_timer(WindowHandle window, std::uintptr_t timer_id) override {
    std::lock_guard lock(mu_);
    if (!windows_.contains(window)) return std::unexpected(WinError{kInvalidWindowHandle});
    // The thread isn't notified: it wakes at the old time, finds nothing due and computes its next
    // wait. A tick already queued is dropped when delivered, because the timer is gone.
    if (timers_.erase({window, timer_id}) == 0) return std::unexpected(WinError{win::kInvalidParameter});
    return {};
  }

  WinResult<HookHandle> set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max,
                                           WinEventProc proc) override {
    if (proc == nullptr || event_min > event_max) return std::unexpected(WinError{win::kInvalidParameter});
    // The socket must be bound before the row is committed: from then on other processes send
    // events to this pid, and without a socket they would be lost.
    if (auto listening = start_listener(); !listening) return std::unexpected(listening.error());
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    // Choosing the handle and inserting it share one transaction, so that the handle and its row
    // go in together.
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto next = next_handle(*db, "hooks", kFirstHookHandle);
    if (!next) return std::unexpected(next.error());
    const auto handle = static_cast<HookHandle>(*next);
    const auto thread = own_thread_id();
    auto insert =
        db->prepare("INSERT INTO hooks(handle, pid, thread_id, event_min, event_max) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!insert) return std::unexpected(db_error(insert.error()));
    insert->bind(1, static_cast<std::int64_t>(handle))
        .bind(2, std::int64_t{pid_})
        .bind(3, std::int64_t{thread})
        .bind(4, std::int64_t{event_min})
        .bind(5, std::int64_t{event_max});
    if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
    // Taken after the commit, so database work happens outside mu_. An event that arrives between
    // the two finds no hook here and is ignored.
    std::lock_guard lock(mu_);
    hooks_[handle] = Hook{proc, thread, event_min, event_max};
    return handle;
  }

  WinResult<void> unhook_win_event(HookHandle hook) override {
    {
      std::lock_guard lock(mu_);
      // The local entry goes first, which stops calls at once: a datagram still on its way matches
      // nothing, and work already queued finds no hook. It also makes a second unhook fail without
      // opening the database.
      if (hooks_.erase(hook) == 0) return std::unexpected(WinError{kInvalidHookHandle});
    }
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    return exec(*db, fmt::format("DELETE FROM hooks WHERE handle = {}", static_cast<std::int64_t>(hook)));
  }

  WinResult<void> register_session_notification(WindowHandle window) override {
    {
      // The scope ends before start_listener below, which locks mu_ itself; the mutex isn't
      // recursive, so holding it on would deadlock.
      std::lock_guard lock(mu_);
      if (auto own = own_window(window); !own) return std::unexpected(own.error());
    }
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto st = db->prepare("SELECT notification_failures, notification_error FROM session WHERE id = 0");
    if (!st) return std::unexpected(db_error(st.error()));
    auto row = st->step();
    if (!row || !*row) return std::unexpected(WinError{kDatabaseError});
    // Failures set by fail_session_notifications are used up one per call. With a count of 2 the
    // first two calls fail with the stored error, and the third registers.
    if (st->column_int64(0) > 0) {
      const auto error = static_cast<std::uint32_t>(st->column_int64(1));
      // The SELECT was stepped to its row but not to its end, so it is dropped before the same
      // connection writes and commits.
      st = sqlite::Statement();
      if (auto done = exec(*db, "UPDATE session SET notification_failures = notification_failures - 1"); !done)
        return done;
      // The lowered count has to be committed although the call fails; otherwise the failures
      // would never run out.
      if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
      return std::unexpected(WinError{error});
    }
    st = sqlite::Statement();
    // Same order as for hooks: the socket listens before the row tells others to send to it.
    if (auto listening = start_listener(); !listening) return std::unexpected(listening.error());
    if (auto done = exec(*db, fmt::format("INSERT OR REPLACE INTO session_windows(handle, pid) VALUES({}, {})",
                                          static_cast<std::int64_t>(window), pid_));
        !done)
      return done;
    if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
    return {};
  }

  WinResult<void> unregister_session_notification(WindowHandle window) override {
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    if (auto done =
            exec(*db, fmt::format("DELETE FROM session_windows WHERE handle = {}", static_cast<std::int64_t>(window)));
        !done)
      return done;
    // No row was deleted, so the window wasn't registered; a second call for the same window ends
    // here.
    if (db->changes() == 0) return std::unexpected(WinError{win::kInvalidParameter});
    return {};
  }

  WinResult<SessionInfoEx> query_session_info_ex() override {
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    auto session = read_session(*db);
    if (!session) return std::unexpected(session.error());
    // Connected and locked are separate flags: a session can be reported as disconnected and
    // locked at once.
    return SessionInfoEx{kWtsInfoExBytes, 1, kSessionId, session->connected ? kWtsActive : kWtsDisconnected,
                         session->locked ? kWtsSessionStateLock : kWtsSessionStateUnlock};
  }

  WinResult<DesktopHandle> thread_desktop(std::uint32_t thread_id) override {
    std::error_code ec;
    // On Linux /proc/<id> resolves for any live thread, not just for the first thread of a
    // process, so this tests whether the thread exists. An error from the file system counts as no
    // such thread.
    if (thread_id == 0 || !std::filesystem::exists("/proc/" + std::to_string(thread_id), ec))
      return std::unexpected(WinError{win::kInvalidParameter});
    return kDefaultDesktop;
  }

  // The program desktop receives input unless the session is disconnected, locked (the input
  // goes to the secure desktop of the log-on screen) or on a secure desktop.
  WinResult<std::uint32_t> desktop_receives_input(DesktopHandle desktop) override {
    if (desktop != kDefaultDesktop) return std::unexpected(WinError{win::kInvalidHandle});
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    auto session = read_session(*db);
    if (!session) return std::unexpected(session.error());
    return session->connected && !session->locked && !session->secure_desktop ? 1u : 0u;
  }

 private:
  struct Subclass {
    SubclassProc proc = nullptr;
    std::uintptr_t id = 0;
    std::uintptr_t ref_data = 0;
  };
  struct OwnWindow {
    std::uint32_t thread_id = 0;
    std::vector<Subclass> subclasses;  // in installation order; the newest sees messages
  };
  struct Hook {
    WinEventProc proc = nullptr;
    std::uint32_t thread_id = 0;
    std::uint32_t event_min = 0;
    std::uint32_t event_max = 0;
  };
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds period;
    std::uint32_t thread_id = 0;
    // Tells this timer from an earlier one with the same window and id; see deliver_message.
    std::uint64_t generation = 0;
  };

  WinResult<Row> with_row(WindowHandle window) {
    return read_held([&](sqlite::Database& db) { return existing_row(db, window); });
  }

  // `read` on the connection this object holds for its reads, opened by the first one: the
  // overlay's hotkeys are resolved against the foreground window's layout twice a second, and an
  // open runs the schema statements each time. A database error drops the connection, so the next
  // read opens the database afresh.
  template <class Read>
  auto read_held(Read read) -> decltype(read(std::declval<sqlite::Database&>())) {
    // `read` runs with this lock held, so it must not call read_held again, nor a method that uses
    // it; it works on the connection it is given.
    std::lock_guard lock(held_mu_);
    if (!held_) {
      auto db = open_window_database(root_);
      if (!db) return std::unexpected(db.error());
      held_ = std::move(*db);
    }
    auto result = read(*held_);
    // Other errors, such as an unknown window, say nothing about the connection, which is then
    // kept.
    if (!result && result.error().code == kDatabaseError) held_.reset();
    return result;
  }

  // The lock is held. A window of this process's calling thread.
  WinResult<OwnWindow*> own_window(WindowHandle window) {
    // The pointer returned leads into windows_, so it must be used before mu_ is released; after
    // that another call may erase the entry.
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::unexpected(WinError{kInvalidWindowHandle});
    if (it->second.thread_id != own_thread_id()) return std::unexpected(WinError{win::kAccessDenied});
    return &it->second;
  }

  // The lock is held. Work for a thread's message loop; dropped when the thread has none.
  void post_locked(std::uint32_t thread_id, std::function<void()> work) {
    // The loop is called under mu_, on whatever thread this runs, so the work must be queued and
    // not run on the spot.
    auto loop = loops_.find(thread_id);
    if (loop != loops_.end() && loop->second) loop->second(std::move(work));
  }

  // Runs on the owning thread: the newest subclass of `window` sees the message.
  void deliver_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam,
                       std::optional<std::pair<std::uintptr_t, std::uint64_t>> timer = std::nullopt) {
    // Copied out under the lock and called after it is released, so the procedure may call back
    // into this object, for example to kill its timer.
    Subclass top;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(window);
      if (it == windows_.end() || it->second.subclasses.empty()) return;
      // A tick may have waited in the loop while its timer was killed or set again. If it was
      // queued for generation 4 and the timer now has 5, it is dropped, so the new timer doesn't
      // fire early.
      if (timer) {
        auto t = timers_.find({window, timer->first});
        if (t == timers_.end() || t->second.generation != timer->second) return;
      }
      top = it->second.subclasses.back();
    }
    top.proc(window, message, wparam, lparam, top.id, top.ref_data);
  }

  void deliver_win_event(HookHandle hook, std::uint32_t event, WindowHandle window, std::uint32_t thread,
                         std::uint32_t time) {
    // Looked up again on the hook's thread, because the hook may have been removed since the event
    // was queued. The procedure runs without the lock, so it may unhook itself.
    WinEventProc proc = nullptr;
    {
      std::lock_guard lock(mu_);
      auto it = hooks_.find(hook);
      if (it == hooks_.end()) return;
      proc = it->second.proc;
    }
    proc(hook, event, window, 0, 0, thread, time);
  }

  void dispatch_datagram(std::string_view text) {
    std::istringstream in{std::string(text)};
    char kind = 0;
    in >> kind;
    // Queued work holds a weak reference: it neither keeps this object alive nor touches it once
    // it has been destroyed.
    std::weak_ptr<HostWindowManager> self = weak_from_this();
    std::lock_guard lock(mu_);
    if (kind == 'E') {
      std::uint32_t event = 0, thread = 0, time = 0;
      WindowHandle window = 0;
      // A datagram whose numbers can't be read is dropped whole, as is one with an unknown first
      // letter.
      if (!(in >> event >> window >> thread >> time)) return;
      // One datagram serves all hooks of this process. For event 3, hooks on 3..3 and 1..30 each
      // get a call on their own thread, and one on 22..23 is skipped.
      for (const auto& [handle, hook] : hooks_) {
        if (event < hook.event_min || event > hook.event_max) continue;
        post_locked(hook.thread_id, [self, handle, event, window, thread, time] {
          if (auto me = self.lock()) me->deliver_win_event(handle, event, window, thread, time);
        });
      }
    } else if (kind == 'S') {
      WindowHandle window = 0;
      std::uint32_t code = 0;
      if (!(in >> window >> code)) return;
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      post_locked(it->second.thread_id, [self, window, code] {
        if (auto me = self.lock()) me->deliver_message(window, kWmWtsSessionChange, code, kSessionId);
      });
    }
  }

  WinResult<void> start_listener() {
    std::lock_guard lock(mu_);
    // Hooks and session notifications share one socket and one thread; a valid socket_ means they
    // are already running.
    if (socket_.valid()) return {};
    std::error_code ec;
    std::filesystem::create_directories(event_folder(root_), ec);
    const auto path = event_folder(root_) / std::to_string(pid_);
    // A socket file left behind by an earlier process with the same pid would make bind fail.
    std::filesystem::remove(path, ec);
    UniqueFd holder;
    auto address = unix_socket_address(path, holder);
    if (!address) return std::unexpected(WinError{win::kFilenameExcedRange});
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
      return std::unexpected(WinError{win::kAccessDenied});
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid()) return std::unexpected(WinError{win::kNotEnoughMemory});
    // Both descriptors are in place before the thread starts, because listen() reads them without
    // the lock; they stay the same until it has been joined.
    socket_ = std::move(fd);
    stop_fd_ = std::move(stop);
    listener_ = std::thread([this] { listen(); });
    return {};
  }

  void listen() {
    char buffer[512];
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the socket, so a stop isn't delayed by datagrams that are still waiting.
      if (fds[1].revents != 0) return;
      // Doesn't block even if poll reported data that is no longer there; a blocking read would
      // leave the thread deaf to the stop descriptor. The buffer is ample, as a datagram is one
      // letter and at most four numbers.
      const auto n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) dispatch_datagram(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  void run_timers() {
    // Held for the whole loop except while waiting, so timers_ can't change during a pass.
    std::unique_lock lock(mu_);
    while (!stopping_) {
      auto next = std::chrono::steady_clock::time_point::max();
      const auto now = std::chrono::steady_clock::now();
      std::weak_ptr<HostWindowManager> self = weak_from_this();
      for (auto& [key, timer] : timers_) {
        if (timer.due <= now) {
          // Counted from now, not from the time that was missed: a 100 ms timer due at 1000 but
          // reached at 1250 fires once and is next due at 1350, with no burst to catch up.
          timer.due = now + timer.period;
          post_locked(timer.thread_id, [self, key, generation = timer.generation] {
            if (auto me = self.lock())
              me->deliver_message(key.first, kWmTimer, key.second, 0, std::pair{key.second, generation});
          });
        }
        next = std::min(next, timer.due);
      }
      // The maximum still stands when there are no timers; the thread then sleeps until it is
      // notified.
      if (next == std::chrono::steady_clock::time_point::max())
        timers_changed_.wait(lock);
      else
        timers_changed_.wait_until(lock, next);
    }
  }

  std::filesystem::path root_;
  std::int32_t pid_;
  std::mutex held_mu_;                    // guards held_ (never taken while mu_ is held)
  std::optional<sqlite::Database> held_;  // the connection of the reads (read_held)
  // Guards the maps below, timer_generation_, stopping_ and the starting of both threads. It isn't
  // held while a hook or subclass procedure runs, since those may call back in.
  std::mutex mu_;
  std::map<std::uint32_t, MessageLoopPost> loops_;                   // thread id -> its message loop
  std::map<HookHandle, Hook> hooks_;                                 // hooks of this process
  std::map<WindowHandle, OwnWindow> windows_;                        // message windows of this process
  std::map<std::pair<WindowHandle, std::uintptr_t>, Timer> timers_;  // (window, timer id) -> timer
  // Just counts up; the value is copied into a timer when it is set.
  std::uint64_t timer_generation_ = 0;
  bool stopping_ = false;
  std::condition_variable timers_changed_;
  std::thread timer_thread_;
  UniqueFd socket_;
  // An eventfd written once by the destructor to end the listener's poll.
  UniqueFd stop_fd_;
  std::thread listener_;
};

// ---- test handles ------------------------------------------------------------------------------

template <class Change>
WinResult<void> change_session(const std::filesystem::path& root, Change change) {
  // The state is read first and passed along with the same connection, so a change can tell
  // whether it has anything to do.
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  auto session = read_session(*db);
  if (!session) return std::unexpected(session.error());
  return change(*db, *session);
}

WinResult<void> set_session_flag(sqlite::Database& db, std::string_view column, bool value) {
  // A column name can't be a bound parameter, so it is put into the text; callers pass fixed
  // names.
  return exec(db, fmt::format("UPDATE session SET {} = {}", column, value ? 1 : 0));
}

}  // namespace

std::shared_ptr<WindowManager> make_window_manager(const std::filesystem::path& root) {
  // Must be owned by a shared_ptr: posted work finds the manager through weak_from_this, which
  // would be empty otherwise, and hooks, messages and timers would be dropped.
  return std::make_shared<HostWindowManager>(root);
}

WinResult<WindowHandle> create_window(const std::filesystem::path& root, WindowSpec spec) {
  // Parent 0 means a top-level window; any other value has to name an existing one, and this is
  // checked before a row is added.
  if (spec.parent != 0) {
    auto db = open_window_database(root);
    if (!db) return std::unexpected(db.error());
    if (auto parent = existing_row(*db, spec.parent); !parent) return std::unexpected(parent.error());
  }
  TopLevelWindow w;
  w.pid = spec.pid;
  w.process_name = spec.process_name;
  w.title = spec.title;
  // Edges become a size here, and list_window_states turns them back: left 100 and right 900 are
  // stored as x 100 and width 800.
  w.width = spec.rect.right - spec.rect.left;
  w.height = spec.rect.bottom - spec.rect.top;
  w.display = "\\\\.\\DISPLAY1";
  auto added = add_window(root, w,
                          WindowRowExtras{.thread_id = spec.thread_id,
                                          .class_name = spec.class_name,
                                          .parent = spec.parent,
                                          .visible = spec.visible,
                                          .x = spec.rect.left,
                                          .y = spec.rect.top});
  if (!added) return std::unexpected(added.error());
  return added->handle;
}

WinResult<std::vector<WindowState>> list_window_states(const std::filesystem::path& root) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  // Done before the query, so windows whose owner has ended don't appear in the list.
  if (auto dropped = drop_windows_of_ended_owners(*db); !dropped) return std::unexpected(dropped.error());
  auto st = db->prepare(
      "SELECT handle, pid, thread_id, process_name, class_name, title, parent, visible, x, y, width, height,"
      " minimized, message_only FROM windows ORDER BY handle");
  if (!st) return std::unexpected(db_error(st.error()));
  std::vector<WindowState> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    WindowState w;
    w.handle = static_cast<WindowHandle>(st->column_int64(0));
    w.spec.pid = static_cast<std::uint32_t>(st->column_int64(1));
    w.spec.thread_id = static_cast<std::uint32_t>(st->column_int64(2));
    w.spec.process_name = st->column_text(3);
    w.spec.class_name = st->column_text(4);
    w.spec.title = st->column_text(5);
    w.spec.parent = static_cast<WindowHandle>(st->column_int64(6));
    w.spec.visible = st->column_int64(7) != 0;
    const auto x = static_cast<std::int32_t>(st->column_int64(8));
    const auto y = static_cast<std::int32_t>(st->column_int64(9));
    w.spec.rect = WindowRect{x, y, x + static_cast<std::int32_t>(st->column_int64(10)),
                             y + static_cast<std::int32_t>(st->column_int64(11))};
    w.minimized = st->column_int64(12) != 0;
    w.message_only = st->column_int64(13) != 0;
    out.push_back(std::move(w));
  }
  return out;
}

WinResult<SessionState> session_state(const std::filesystem::path& root) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  return read_session(*db);
}

WinResult<std::vector<HookRow>> list_hooks(const std::filesystem::path& root) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT handle, pid, thread_id, event_min, event_max FROM hooks ORDER BY handle");
  if (!st) return std::unexpected(db_error(st.error()));
  std::vector<HookRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    out.push_back(HookRow{static_cast<HookHandle>(st->column_int64(0)), static_cast<std::uint32_t>(st->column_int64(1)),
                          static_cast<std::uint32_t>(st->column_int64(2)),
                          static_cast<std::uint32_t>(st->column_int64(3)),
                          static_cast<std::uint32_t>(st->column_int64(4))});
  }
  return out;
}

WinResult<void> set_foreground_window(const std::filesystem::path& root, WindowHandle window) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    auto row = existing_row(db, window);
    if (!row) return std::unexpected(row.error());
    // No event for a window already in front: hooks hear of changes only. An unknown window has
    // failed before this.
    if (session.foreground == window) return {};
    // Stored before the event is sent, so a hook that asks for the foreground window on receiving
    // it gets the new one.
    if (auto done = exec(db, fmt::format("UPDATE session SET foreground = {}", static_cast<std::int64_t>(window)));
        !done)
      return done;
    return raise_win_event(root, db, kEventSystemForeground, window, row->thread_id);
  });
}

namespace {
WinResult<void> set_minimized(const std::filesystem::path& root, WindowHandle window, bool minimized) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  auto row = existing_row(*db, window);
  if (!row) return std::unexpected(row.error());
  // Minimizing a minimized window, or restoring one that isn't, succeeds without an event, so
  // start and end events alternate for a window.
  if (row->minimized == minimized) return {};
  if (auto done = exec(*db, fmt::format("UPDATE windows SET minimized = {} WHERE handle = {}", minimized ? 1 : 0,
                                        static_cast<std::int64_t>(window)));
      !done)
    return done;
  return raise_win_event(root, *db, minimized ? kEventSystemMinimizeStart : kEventSystemMinimizeEnd, window,
                         row->thread_id);
}
}  // namespace

WinResult<void> minimize_window(const std::filesystem::path& root, WindowHandle window) {
  return set_minimized(root, window, true);
}
WinResult<void> restore_window(const std::filesystem::path& root, WindowHandle window) {
  return set_minimized(root, window, false);
}

WinResult<void> lock_session(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (session.locked) return {};
    // The flag is set before anything is sent, so a receiver that queries the session already sees
    // it locked. The session message goes out ahead of the desktop switch; unlock_session sends
    // them the other way round.
    if (auto done = set_session_flag(db, "locked", true); !done) return done;
    if (auto sent = raise_session_change(root, db, kWtsSessionLock); !sent) return sent;
    // A desktop switch concerns no particular window, so window and thread are 0.
    return raise_win_event(root, db, kEventSystemDesktopSwitch, 0, 0);
  });
}

WinResult<void> unlock_session(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (!session.locked) return {};
    if (auto done = set_session_flag(db, "locked", false); !done) return done;
    if (auto sent = raise_win_event(root, db, kEventSystemDesktopSwitch, 0, 0); !sent) return sent;
    return raise_session_change(root, db, kWtsSessionUnlock);
  });
}

WinResult<void> disconnect_session(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (!session.connected) return {};
    if (auto done = set_session_flag(db, "connected", false); !done) return done;
    // There is no desktop switch event here, although desktop_receives_input now answers 0: a
    // program learns of it from the session message or by asking.
    return raise_session_change(root, db, kWtsConsoleDisconnect);
  });
}

WinResult<void> connect_session(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (session.connected) return {};
    if (auto done = set_session_flag(db, "connected", true); !done) return done;
    return raise_session_change(root, db, kWtsConsoleConnect);
  });
}

WinResult<void> enter_secure_desktop(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (session.secure_desktop) return {};
    if (auto done = set_session_flag(db, "secure_desktop", true); !done) return done;
    // Hooks get the desktop switch, but registered windows get no session message, since the
    // session is neither locked nor disconnected by this.
    return raise_win_event(root, db, kEventSystemDesktopSwitch, 0, 0);
  });
}

WinResult<void> leave_secure_desktop(const std::filesystem::path& root) {
  return change_session(root, [&](sqlite::Database& db, const SessionState& session) -> WinResult<void> {
    if (!session.secure_desktop) return {};
    if (auto done = set_session_flag(db, "secure_desktop", false); !done) return done;
    return raise_win_event(root, db, kEventSystemDesktopSwitch, 0, 0);
  });
}

WinResult<void> fail_session_notifications(const std::filesystem::path& root, std::uint32_t count,
                                           std::uint32_t error) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  // Replaces what an earlier call left instead of adding to it, so a count of 0 ends the failures.
  // register_session_notification counts them down.
  return exec(*db, fmt::format("UPDATE session SET notification_failures = {}, notification_error = {}", count, error));
}

}  // namespace vexa::platform::host
