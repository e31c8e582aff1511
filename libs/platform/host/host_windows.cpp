#include "libs/platform/host/host_windows.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/root_database.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kDatabaseError = 1359;  // ERROR_INTERNAL_ERROR
// Handles of the table start far above the shell's (0x1000000 + n), so the two never meet.
constexpr std::int64_t kFirstHandle = 0x20000000;

WinError db_error(const sqlite::Error&) { return WinError{kDatabaseError}; }

}  // namespace

// Every window of the session is one row of "windows"; the columns after resize_error describe
// what the window manager reads of a window (owner thread, class, parent, visibility, minimised
// state, position, message-only), with defaults that make a row added by the picture-in-picture
// test handle a visible top-level window.
WinResult<sqlite::Database> open_window_database(const std::filesystem::path& root) {
  auto db = open_root_database(root, "windows.db");
  if (!db) return std::unexpected(db_error(db.error()));
  auto schema = db->exec(
      "CREATE TABLE IF NOT EXISTS windows("
      " handle INTEGER PRIMARY KEY,"
      " pid INTEGER NOT NULL,"
      " process_name TEXT NOT NULL,"
      " title TEXT NOT NULL,"
      " width INTEGER NOT NULL,"
      " height INTEGER NOT NULL,"
      " display TEXT NOT NULL,"
      " resize_error INTEGER NOT NULL DEFAULT 0,"
      " thread_id INTEGER NOT NULL DEFAULT 0,"
      " class_name TEXT NOT NULL DEFAULT '',"
      " parent INTEGER NOT NULL DEFAULT 0,"
      " visible INTEGER NOT NULL DEFAULT 1,"
      " minimized INTEGER NOT NULL DEFAULT 0,"
      " x INTEGER NOT NULL DEFAULT 0,"
      " y INTEGER NOT NULL DEFAULT 0,"
      " message_only INTEGER NOT NULL DEFAULT 0,"
      " z INTEGER NOT NULL DEFAULT 0,"
      " style INTEGER NOT NULL DEFAULT 0,"
      " ex_style INTEGER NOT NULL DEFAULT 0,"
      " style_locked INTEGER NOT NULL DEFAULT 0,"
      " alpha INTEGER NOT NULL DEFAULT -1,"
      " region INTEGER NOT NULL DEFAULT 0,"
      " frame_changes INTEGER NOT NULL DEFAULT 0,"
      " owner_start INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS hooks("
      " handle INTEGER PRIMARY KEY,"
      " pid INTEGER NOT NULL,"
      " thread_id INTEGER NOT NULL,"
      " event_min INTEGER NOT NULL,"
      " event_max INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS hotkeys("
      " modifiers INTEGER NOT NULL,"
      " virtual_key INTEGER NOT NULL,"
      " pid INTEGER NOT NULL,"
      " window INTEGER NOT NULL,"
      " id INTEGER NOT NULL,"
      " PRIMARY KEY(modifiers, virtual_key));"
      "CREATE TABLE IF NOT EXISTS shell_positions("
      " handle INTEGER PRIMARY KEY,"
      " x INTEGER NOT NULL,"
      " y INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS session_windows("
      " handle INTEGER PRIMARY KEY,"
      " pid INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS session("
      " id INTEGER PRIMARY KEY CHECK (id = 0),"
      " foreground INTEGER NOT NULL DEFAULT 0,"
      " connected INTEGER NOT NULL DEFAULT 1,"
      " locked INTEGER NOT NULL DEFAULT 0,"
      " secure_desktop INTEGER NOT NULL DEFAULT 0,"
      " notification_failures INTEGER NOT NULL DEFAULT 0,"
      " notification_error INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS keyboard_layouts("
      " thread_id INTEGER PRIMARY KEY,"
      " layout TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS handle_counters("
      " name TEXT PRIMARY KEY,"
      " last INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO session(id) VALUES(0);");
  if (!schema) return std::unexpected(db_error(schema.error()));
  // A root made before the window manager's columns existed gains them once (a second process
  // doing the same meets "duplicate column", which changes nothing). Rows of X windows made before
  // rows carried their owner's start time (ids below kFirstHandle) name windows of earlier runs
  // that nobody closed; they go once.
  auto version = db->prepare("PRAGMA user_version");
  if (!version) return std::unexpected(db_error(version.error()));
  if (auto row = version->step(); row && *row && version->column_int64(0) < 3) {
    const auto from = version->column_int64(0);
    version = sqlite::Statement();
    std::vector<const char*> columns;
    if (from == 0)
      columns = {"thread_id INTEGER NOT NULL DEFAULT 0", "class_name TEXT NOT NULL DEFAULT ''",
                 "parent INTEGER NOT NULL DEFAULT 0",    "visible INTEGER NOT NULL DEFAULT 1",
                 "minimized INTEGER NOT NULL DEFAULT 0", "x INTEGER NOT NULL DEFAULT 0",
                 "y INTEGER NOT NULL DEFAULT 0",         "message_only INTEGER NOT NULL DEFAULT 0"};
    if (from < 2)
      for (const char* column : {"z INTEGER NOT NULL DEFAULT 0", "style INTEGER NOT NULL DEFAULT 0",
                                 "ex_style INTEGER NOT NULL DEFAULT 0", "style_locked INTEGER NOT NULL DEFAULT 0",
                                 "alpha INTEGER NOT NULL DEFAULT -1", "region INTEGER NOT NULL DEFAULT 0",
                                 "frame_changes INTEGER NOT NULL DEFAULT 0", "owner_start INTEGER NOT NULL DEFAULT 0"})
        columns.push_back(column);
    for (const char* column : columns) (void)db->exec(std::string("ALTER TABLE windows ADD COLUMN ") + column);
    if (auto cleared = db->exec(fmt::format("DELETE FROM hotkeys WHERE window IN (SELECT handle FROM windows WHERE "
                                            "owner_start = 0 AND handle > 0 AND handle < {0});"
                                            "DELETE FROM windows WHERE owner_start = 0 AND handle > 0 AND handle < {0}",
                                            kFirstHandle));
        !cleared)
      return std::unexpected(db_error(cleared.error()));
    if (auto marked = db->exec("PRAGMA user_version = 3"); !marked) return std::unexpected(db_error(marked.error()));
  }
  return std::move(*db);
}

namespace {

WinResult<sqlite::Database> open_table(const std::filesystem::path& root) { return open_window_database(root); }

TopLevelWindow row_window(const sqlite::Statement& row) {
  TopLevelWindow w;
  w.handle = static_cast<std::uint64_t>(row.column_int64(0));
  w.pid = static_cast<std::uint32_t>(row.column_int64(1));
  w.process_name = row.column_text(2);
  w.title = row.column_text(3);
  w.width = static_cast<std::int32_t>(row.column_int64(4));
  w.height = static_cast<std::int32_t>(row.column_int64(5));
  w.display = row.column_text(6);
  return w;
}

constexpr std::string_view kColumns = "handle, pid, process_name, title, width, height, display";

// The shell's own windows under their native handles.
std::vector<TopLevelWindow> shell_windows(const std::filesystem::path& root) {
  std::vector<TopLevelWindow> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root / "desktop" / "windows", ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto record = nlohmann::json::parse(text.str(), nullptr, false);
    if (!record.is_object()) continue;
    TopLevelWindow w;
    w.handle = record.value("nativeHandle", std::uint64_t{0});
    if (w.handle == 0) continue;
    w.process_name = "VEXA.exe";
    w.title = record.value("title", std::string());
    w.width = record.value("width", 0);
    w.height = record.value("height", 0);
    w.display = "\\\\.\\DISPLAY1";
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<TopLevelWindow> shell_window(const std::filesystem::path& root, std::uint64_t handle) {
  for (auto& w : shell_windows(root))
    if (w.handle == handle) return std::move(w);
  return std::nullopt;
}

// What the window calls read of one row; a row whose owner has ended is no window any more.
struct WindowRow {
  TopLevelWindow window;
  std::uint64_t parent = 0;
  bool visible = true;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t style = 0;
  std::int64_t ex_style = 0;
  bool style_locked = false;
  std::int64_t owner_start = 0;
};

constexpr std::string_view kRowColumns =
    "handle, pid, process_name, title, width, height, display, parent, visible, x, y, style, ex_style, style_locked,"
    " owner_start";

WindowRow read_row(const sqlite::Statement& st) {
  WindowRow r;
  r.window = row_window(st);
  r.parent = static_cast<std::uint64_t>(st.column_int64(7));
  r.visible = st.column_int64(8) != 0;
  r.x = static_cast<std::int32_t>(st.column_int64(9));
  r.y = static_cast<std::int32_t>(st.column_int64(10));
  r.style = st.column_int64(11);
  r.ex_style = st.column_int64(12);
  r.style_locked = st.column_int64(13) != 0;
  r.owner_start = st.column_int64(14);
  return r;
}

bool owner_alive(const WindowRow& r) {
  return r.owner_start == 0 || process_alive(static_cast<pid_t>(r.window.pid), r.owner_start);
}

class HostTopLevelWindows final : public TopLevelWindows {
 public:
  explicit HostTopLevelWindows(std::filesystem::path root) : root_(std::move(root)) {}

  bool is_window(std::uint64_t handle) override { return describe(handle).has_value(); }

  WinResult<TopLevelWindow> describe(std::uint64_t handle) override {
    if (handle == 0) return std::unexpected(WinError{kInvalidWindowHandle});
    auto found = find(handle);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move((*found)->window);
    if (auto own = shell_window(root_, handle)) return std::move(*own);
    return std::unexpected(WinError{kInvalidWindowHandle});
  }

  WinResult<void> resize(std::uint64_t handle, std::int32_t width, std::int32_t height) override {
    if (handle == 0) return std::unexpected(WinError{kInvalidWindowHandle});
    auto found = find(handle);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      if (shell_window(root_, handle)) return std::unexpected(WinError{kAccessDenied});
      return std::unexpected(WinError{kInvalidWindowHandle});
    }
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    auto st = (*db)->prepare("SELECT resize_error FROM windows WHERE handle = ?1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(handle));
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::unexpected(WinError{kInvalidWindowHandle});
    if (const auto refused = st->column_int64(0); refused != 0)
      return std::unexpected(WinError{static_cast<std::uint32_t>(refused)});
    st = sqlite::Statement();
    return update(**db, handle, "width = ?2, height = ?3, frame_changes = frame_changes + 1", width, height);
  }

  WinResult<std::vector<std::uint64_t>> enum_windows() override {
    if (auto fault = enumeration_fault()) return std::unexpected(WinError{*fault});
    std::vector<std::uint64_t> out;
    {
      std::lock_guard lock(mutex_);
      auto db = database();
      if (!db) return std::unexpected(db.error());
      if (auto dropped = drop_windows_of_ended_owners(**db); !dropped) return std::unexpected(dropped.error());
      auto st =
          (*db)->prepare("SELECT handle FROM windows WHERE parent = 0 AND message_only = 0 ORDER BY z DESC, handle");
      if (!st) return std::unexpected(db_error(st.error()));
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        out.push_back(static_cast<std::uint64_t>(st->column_int64(0)));
      }
    }
    for (const auto& own : shell_windows(root_)) out.push_back(own.handle);
    return out;
  }

  std::vector<std::uint64_t> enum_child_windows(std::uint64_t parent) override {
    std::vector<std::uint64_t> out;
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return out;
    walk_children(**db, parent, out, 0);
    return out;
  }

  bool is_window_visible(std::uint64_t handle) override {
    auto found = find(handle);
    if (found && *found) return (*found)->visible;
    return shell_window(root_, handle).has_value();
  }

  WinResult<std::string> window_text(std::uint64_t handle) override {
    auto w = describe(handle);
    if (!w) return std::unexpected(w.error());
    return w->title;
  }

  WinResult<Rect> window_rect(std::uint64_t handle) override {
    auto found = find(handle);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      const auto& r = **found;
      return Rect{r.x, r.y, r.x + r.window.width, r.y + r.window.height};
    }
    if (auto own = shell_window(root_, handle)) {
      auto at = shell_position(handle);
      if (!at) return std::unexpected(at.error());
      return Rect{at->first, at->second, at->first + own->width, at->second + own->height};
    }
    return std::unexpected(WinError{kInvalidWindowHandle});
  }

  WinResult<std::int64_t> window_long(std::uint64_t handle, std::int32_t index) override {
    if (index != kGwlStyle && index != kGwlExStyle) return std::unexpected(WinError{kInvalidParameter});
    auto found = find(handle);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      if (shell_window(root_, handle)) return std::int64_t{index == kGwlStyle ? kWsVisible : 0};
      return std::unexpected(WinError{kInvalidWindowHandle});
    }
    const auto& r = **found;
    if (index == kGwlExStyle) return r.ex_style;
    return (r.style & ~std::int64_t{kWsVisible}) | (r.visible ? std::int64_t{kWsVisible} : 0);
  }

  WinResult<std::int64_t> set_window_long(std::uint64_t handle, std::int32_t index, std::int64_t value) override {
    if (index != kGwlStyle && index != kGwlExStyle) return std::unexpected(WinError{kInvalidParameter});
    auto row = changeable(handle);
    if (!row) return std::unexpected(row.error());
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    if (index == kGwlExStyle) {
      // A window whose owner puts its style back: the call succeeds, the style stays.
      if (!row->style_locked)
        if (auto done = update(**db, handle, "ex_style = ?2", value); !done) return std::unexpected(done.error());
      return row->ex_style;
    }
    const bool visible = (value & kWsVisible) != 0;
    if (auto done =
            update(**db, handle, "style = ?2, visible = ?3", value & ~std::int64_t{kWsVisible}, visible ? 1 : 0);
        !done)
      return std::unexpected(done.error());
    return (row->style & ~std::int64_t{kWsVisible}) | (row->visible ? std::int64_t{kWsVisible} : 0);
  }

  WinResult<void> set_layered_window_attributes(std::uint64_t handle, std::uint32_t, std::uint8_t alpha,
                                                std::uint32_t flags) override {
    auto row = changeable(handle);
    if (!row) return std::unexpected(row.error());
    // As on Windows, only a layered window takes layered attributes.
    if ((row->ex_style & kWsExLayered) == 0) return std::unexpected(WinError{kInvalidParameter});
    if ((flags & kLwaAlpha) == 0) return {};
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    return update(**db, handle, "alpha = ?2", std::int64_t{alpha});
  }

  WinResult<void> set_window_region(std::uint64_t handle, WindowRegion region, bool) override {
    auto row = changeable(handle);
    if (!row) return std::unexpected(row.error());
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    return update(**db, handle, "region = ?2", std::int64_t{region == WindowRegion::Empty ? 1 : 0});
  }

  WinResult<void> set_window_pos(std::uint64_t handle, std::uint64_t insert_after, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height, std::uint32_t flags) override {
    if (auto own = shell_window(root_, handle)) {
      auto found = find(handle);
      if (!found) return std::unexpected(found.error());
      if (!*found) return move_shell_window(*own, x, y, width, height, flags);
    }
    auto row = changeable(handle);
    if (!row) return std::unexpected(row.error());
    std::string set = "frame_changes = frame_changes + ?2";
    if ((flags & kSwpNoMove) == 0) set += fmt::format(", x = {}, y = {}", x, y);
    if ((flags & kSwpNoSize) == 0)
      set += fmt::format(", width = {}, height = {}", std::max(width, 0), std::max(height, 0));
    if ((flags & kSwpNoZOrder) == 0) {
      if (insert_after == kHwndTopmost) set += fmt::format(", ex_style = ex_style | {}", kWsExTopmost);
      set += ", z = (SELECT COALESCE(MAX(z), 0) + 1 FROM windows)";
    }
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    return update(**db, handle, set, std::int64_t{(flags & kSwpFrameChanged) != 0 ? 1 : 0});
  }

  std::uint32_t window_process_id(std::uint64_t handle) override {
    auto w = describe(handle);
    return w ? w->pid : 0;
  }

 private:
  static constexpr std::uint32_t kInvalidParameter = 87;

  WinResult<sqlite::Database*> database() {
    if (!db_) {
      auto db = open_table(root_);
      if (!db) return std::unexpected(db.error());
      db_ = std::move(*db);
    }
    return &*db_;
  }

  // The live row of a handle, or none.
  WinResult<std::optional<WindowRow>> find(std::uint64_t handle) {
    if (handle == 0) return std::optional<WindowRow>();
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    auto st = (*db)->prepare("SELECT " + std::string(kRowColumns) + " FROM windows WHERE handle = ?1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(handle));
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::optional<WindowRow>();
    auto r = read_row(*st);
    if (!owner_alive(r)) return std::optional<WindowRow>();
    return std::optional<WindowRow>(std::move(r));
  }

  // Where another program last moved a shell window ((0, 0) until one does).
  WinResult<std::pair<std::int32_t, std::int32_t>> shell_position(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    auto st = (*db)->prepare("SELECT x, y FROM shell_positions WHERE handle = ?1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(handle));
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::pair{0, 0};
    return std::pair{static_cast<std::int32_t>(st->column_int64(0)), static_cast<std::int32_t>(st->column_int64(1))};
  }

  // SetWindowPos on a shell window: a move is kept in the table; its size is the shell's, so
  // another size is refused (5) and the z-order and frame have nothing to change here.
  WinResult<void> move_shell_window(const TopLevelWindow& own, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, std::uint32_t flags) {
    if ((flags & kSwpNoSize) == 0 && (width != own.width || height != own.height))
      return std::unexpected(WinError{kAccessDenied});
    if ((flags & kSwpNoMove) != 0) return {};
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return std::unexpected(db.error());
    auto st = (*db)->prepare("INSERT OR REPLACE INTO shell_positions(handle, x, y) VALUES(?1, ?2, ?3)");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(own.handle)).bind(2, std::int64_t{x}).bind(3, std::int64_t{y});
    if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
    return {};
  }

  // A window of the table; the shell's own windows refuse changes from here.
  WinResult<WindowRow> changeable(std::uint64_t handle) {
    auto found = find(handle);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (shell_window(root_, handle)) return std::unexpected(WinError{kAccessDenied});
    return std::unexpected(WinError{kInvalidWindowHandle});
  }

  template <class... Values>
  WinResult<void> update(sqlite::Database& db, std::uint64_t handle, std::string_view set, Values... values) {
    auto st = db.prepare("UPDATE windows SET " + std::string(set) + " WHERE handle = ?1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(handle));
    int index = 2;
    ((st->bind(index++, static_cast<std::int64_t>(values))), ...);
    if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
    if (db.changes() == 0) return std::unexpected(WinError{kInvalidWindowHandle});
    return {};
  }

  void walk_children(sqlite::Database& db, std::uint64_t parent, std::vector<std::uint64_t>& out, int depth) {
    if (depth > 64) return;  // a parent loop made by hand in the table ends here
    std::vector<std::uint64_t> direct;
    {
      auto st = db.prepare("SELECT " + std::string(kRowColumns) + " FROM windows WHERE parent = ?1 ORDER BY handle");
      if (!st) return;
      st->bind(1, static_cast<std::int64_t>(parent));
      while (auto row = st->step()) {
        if (!*row) break;
        auto r = read_row(*st);
        if (owner_alive(r)) direct.push_back(r.window.handle);
      }
    }
    for (auto child : direct) {
      out.push_back(child);
      walk_children(db, child, out, depth + 1);
    }
  }

  // A test makes EnumWindows fail with "<root>/windows.enum_error" holding the error number.
  std::optional<std::uint32_t> enumeration_fault() const {
    std::ifstream in(root_ / "windows.enum_error");
    std::uint32_t code = 0;
    if (in >> code && code != 0) return code;
    return std::nullopt;
  }

  std::filesystem::path root_;
  std::mutex mutex_;
  std::optional<sqlite::Database> db_;
};

}  // namespace

std::shared_ptr<TopLevelWindows> make_top_level_windows(const std::filesystem::path& root) {
  return std::make_shared<HostTopLevelWindows>(root);
}

WinResult<std::int64_t> next_handle(sqlite::Database& db, std::string_view table, std::int64_t first) {
  // A root made before the counters existed starts above the handles its table holds.
  auto next = db.prepare(fmt::format(
      "INSERT INTO handle_counters(name, last) VALUES(?1, MAX(?2, COALESCE((SELECT MAX(handle) FROM {}), 0) + 1))"
      " ON CONFLICT(name) DO UPDATE SET last = MAX(last + 1, excluded.last) RETURNING last",
      table));
  if (!next) return std::unexpected(db_error(next.error()));
  next->bind(1, table).bind(2, first);
  auto row = next->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::unexpected(WinError{kDatabaseError});
  const auto handle = next->column_int64(0);
  if (auto done = next->run(); !done) return std::unexpected(db_error(done.error()));
  return handle;
}

WinResult<void> drop_windows_of_ended_owners(sqlite::Database& db) {
  std::vector<std::int64_t> gone;
  {
    auto st = db.prepare("SELECT handle, pid, owner_start FROM windows WHERE owner_start != 0");
    if (!st) return std::unexpected(db_error(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(db_error(row.error()));
      if (!*row) break;
      if (!process_alive(static_cast<pid_t>(st->column_int64(1)), st->column_int64(2)))
        gone.push_back(st->column_int64(0));
    }
  }
  for (const auto handle : gone) {
    auto done = db.exec(
        fmt::format("DELETE FROM windows WHERE handle = {0} OR parent = {0}; DELETE FROM hotkeys WHERE window = {0};"
                    "DELETE FROM session_windows WHERE handle = {0};"
                    "UPDATE session SET foreground = 0 WHERE foreground = {0};",
                    handle));
    if (!done) return std::unexpected(db_error(done.error()));
  }
  return {};
}

WinResult<TopLevelWindow> add_window(const std::filesystem::path& root, TopLevelWindow window,
                                     const WindowRowExtras& extras) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(db_error(tx.error()));
  if (auto dropped = drop_windows_of_ended_owners(*db); !dropped) return std::unexpected(dropped.error());
  if (extras.handle != 0) {
    // The X server has just made this window, so no window of its holds the id any more: a row
    // still holding it without an owner's start time was left by an older root and goes; one that
    // a live process holds (a window of another X server on the same root) keeps it.
    auto held = db->prepare("SELECT owner_start FROM windows WHERE handle = ?1");
    if (!held) return std::unexpected(db_error(held.error()));
    held->bind(1, static_cast<std::int64_t>(extras.handle));
    auto row = held->step();
    if (!row) return std::unexpected(db_error(row.error()));
    const bool taken = *row;
    const bool stale = taken && held->column_int64(0) == 0;
    held = sqlite::Statement();
    if (taken && !stale) return std::unexpected(WinError{kInvalidWindowHandle});
    if (stale)
      if (auto done =
              db->exec(fmt::format("DELETE FROM windows WHERE handle = {0}; DELETE FROM hotkeys WHERE window = {0};",
                                   static_cast<std::int64_t>(extras.handle)));
          !done)
        return std::unexpected(db_error(done.error()));
    window.handle = extras.handle;
  } else {
    auto next = next_handle(*db, "windows", kFirstHandle);
    if (!next) return std::unexpected(next.error());
    window.handle = static_cast<std::uint64_t>(*next);
  }
  auto insert = db->prepare("INSERT INTO windows(" + std::string(kColumns) +
                            ", thread_id, class_name, parent, visible, message_only, x, y, style, ex_style,"
                            " style_locked, owner_start, z)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
                            " (SELECT COALESCE(MAX(z), 0) + 1 FROM windows))");
  if (!insert) return std::unexpected(db_error(insert.error()));
  insert->bind(1, static_cast<std::int64_t>(window.handle))
      .bind(2, std::int64_t{window.pid})
      .bind(3, window.process_name)
      .bind(4, window.title)
      .bind(5, std::int64_t{window.width})
      .bind(6, std::int64_t{window.height})
      .bind(7, window.display)
      .bind(8, std::int64_t{extras.thread_id != 0 ? extras.thread_id : window.pid})
      .bind(9, extras.class_name)
      .bind(10, static_cast<std::int64_t>(extras.parent))
      .bind(11, std::int64_t{extras.visible ? 1 : 0})
      .bind(12, std::int64_t{extras.message_only ? 1 : 0})
      .bind(13, std::int64_t{extras.x})
      .bind(14, std::int64_t{extras.y})
      .bind(15, extras.style)
      .bind(16, extras.ex_style)
      .bind(17, std::int64_t{extras.style_locked ? 1 : 0})
      .bind(18, extras.owner_start);
  if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
  if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
  return window;
}

WinResult<void> close_window(const std::filesystem::path& root, std::uint64_t handle) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("DELETE FROM windows WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle));
  if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
  if (db->changes() == 0) return std::unexpected(WinError{kInvalidWindowHandle});
  // A window takes its child windows with it, and a closed foreground window leaves none in front.
  auto rest =
      db->exec(fmt::format("DELETE FROM windows WHERE parent = {0}; DELETE FROM session_windows WHERE handle = {0};"
                           "UPDATE session SET foreground = 0 WHERE foreground = {0};",
                           static_cast<std::int64_t>(handle)));
  if (!rest) return std::unexpected(db_error(rest.error()));
  return {};
}

WinResult<void> update_window_row(const std::filesystem::path& root, std::uint64_t handle, bool visible, std::int32_t x,
                                  std::int32_t y, std::int32_t width, std::int32_t height) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("UPDATE windows SET visible = ?2, x = ?3, y = ?4, width = ?5, height = ?6 WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle))
      .bind(2, std::int64_t{visible ? 1 : 0})
      .bind(3, std::int64_t{x})
      .bind(4, std::int64_t{y})
      .bind(5, std::int64_t{width})
      .bind(6, std::int64_t{height});
  if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
  if (db->changes() == 0) return std::unexpected(WinError{kInvalidWindowHandle});
  return {};
}

WinResult<void> refuse_resize(const std::filesystem::path& root, std::uint64_t handle, std::uint32_t error) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("UPDATE windows SET resize_error = ?2 WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle)).bind(2, std::int64_t{error});
  if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
  if (db->changes() == 0) return std::unexpected(WinError{kInvalidWindowHandle});
  return {};
}

WinResult<std::vector<TopLevelWindow>> list_windows(const std::filesystem::path& root) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  if (auto dropped = drop_windows_of_ended_owners(*db); !dropped) return std::unexpected(dropped.error());
  auto st = db->prepare("SELECT " + std::string(kColumns) + " FROM windows ORDER BY handle");
  if (!st) return std::unexpected(db_error(st.error()));
  std::vector<TopLevelWindow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    out.push_back(row_window(*st));
  }
  for (auto& own : shell_windows(root)) out.push_back(std::move(own));
  return out;
}

WinResult<WindowChanges> window_changes(const std::filesystem::path& root, std::uint64_t handle) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare(
      "SELECT handle, pid, parent, title, ex_style, alpha, region, frame_changes, width, height FROM windows"
      " WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle));
  auto row = st->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::unexpected(WinError{kInvalidWindowHandle});
  WindowChanges c;
  c.handle = static_cast<std::uint64_t>(st->column_int64(0));
  c.pid = static_cast<std::uint32_t>(st->column_int64(1));
  c.parent = static_cast<std::uint64_t>(st->column_int64(2));
  c.title = st->column_text(3);
  c.ex_style = st->column_int64(4);
  c.alpha = static_cast<std::int32_t>(st->column_int64(5));
  c.empty_region = st->column_int64(6) != 0;
  c.frame_changes = st->column_int64(7);
  c.width = static_cast<std::int32_t>(st->column_int64(8));
  c.height = static_cast<std::int32_t>(st->column_int64(9));
  return c;
}

WinResult<void> lock_window_style(const std::filesystem::path& root, std::uint64_t handle, bool locked) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("UPDATE windows SET style_locked = ?2 WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle)).bind(2, std::int64_t{locked ? 1 : 0});
  if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
  if (db->changes() == 0) return std::unexpected(WinError{kInvalidWindowHandle});
  return {};
}

}  // namespace vexa::platform::host
