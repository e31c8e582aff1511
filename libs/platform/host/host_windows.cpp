#include "libs/platform/host/host_windows.h"

#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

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
      " message_only INTEGER NOT NULL DEFAULT 0);"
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
      "INSERT OR IGNORE INTO session(id) VALUES(0);");
  if (!schema) return std::unexpected(db_error(schema.error()));
  // A root made before the window manager's columns existed gains them once (a second process
  // doing the same meets "duplicate column", which changes nothing).
  auto version = db->prepare("PRAGMA user_version");
  if (!version) return std::unexpected(db_error(version.error()));
  if (auto row = version->step(); row && *row && version->column_int64(0) == 0) {
    version = sqlite::Statement();
    for (const char* column :
         {"thread_id INTEGER NOT NULL DEFAULT 0", "class_name TEXT NOT NULL DEFAULT ''",
          "parent INTEGER NOT NULL DEFAULT 0", "visible INTEGER NOT NULL DEFAULT 1",
          "minimized INTEGER NOT NULL DEFAULT 0", "x INTEGER NOT NULL DEFAULT 0", "y INTEGER NOT NULL DEFAULT 0",
          "message_only INTEGER NOT NULL DEFAULT 0"})
      (void)db->exec(std::string("ALTER TABLE windows ADD COLUMN ") + column);
    if (auto marked = db->exec("PRAGMA user_version = 1"); !marked) return std::unexpected(db_error(marked.error()));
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

WinResult<std::optional<TopLevelWindow>> table_window(const std::filesystem::path& root, std::uint64_t handle) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + std::string(kColumns) + " FROM windows WHERE handle = ?1");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, static_cast<std::int64_t>(handle));
  auto row = st->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::optional<TopLevelWindow>();
  return std::optional<TopLevelWindow>(row_window(*st));
}

class HostTopLevelWindows final : public TopLevelWindows {
 public:
  explicit HostTopLevelWindows(std::filesystem::path root) : root_(std::move(root)) {}

  bool is_window(std::uint64_t handle) override { return describe(handle).has_value(); }

  WinResult<TopLevelWindow> describe(std::uint64_t handle) override {
    if (handle == 0 || handle > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(WinError{kInvalidWindowHandle});
    auto found = table_window(root_, handle);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (auto own = shell_window(root_, handle)) return std::move(*own);
    return std::unexpected(WinError{kInvalidWindowHandle});
  }

  WinResult<void> resize(std::uint64_t handle, std::int32_t width, std::int32_t height) override {
    if (handle == 0 || handle > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(WinError{kInvalidWindowHandle});
    auto db = open_table(root_);
    if (!db) return std::unexpected(db.error());
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto st = db->prepare("SELECT resize_error FROM windows WHERE handle = ?1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(handle));
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) {
      if (shell_window(root_, handle)) return std::unexpected(WinError{kAccessDenied});
      return std::unexpected(WinError{kInvalidWindowHandle});
    }
    if (const auto refused = st->column_int64(0); refused != 0)
      return std::unexpected(WinError{static_cast<std::uint32_t>(refused)});
    auto update = db->prepare("UPDATE windows SET width = ?2, height = ?3 WHERE handle = ?1");
    if (!update) return std::unexpected(db_error(update.error()));
    update->bind(1, static_cast<std::int64_t>(handle)).bind(2, std::int64_t{width}).bind(3, std::int64_t{height});
    if (auto done = update->run(); !done) return std::unexpected(db_error(done.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
    return {};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<TopLevelWindows> make_top_level_windows(const std::filesystem::path& root) {
  return std::make_shared<HostTopLevelWindows>(root);
}

WinResult<TopLevelWindow> add_window(const std::filesystem::path& root, TopLevelWindow window,
                                     const WindowRowExtras& extras) {
  auto db = open_table(root);
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(db_error(tx.error()));
  auto next = db->prepare("SELECT COALESCE(MAX(handle) + 1, ?1) FROM windows");
  if (!next) return std::unexpected(db_error(next.error()));
  next->bind(1, kFirstHandle);
  auto row = next->step();
  if (!row || !*row) return std::unexpected(WinError{kDatabaseError});
  window.handle = extras.handle != 0 ? extras.handle : static_cast<std::uint64_t>(next->column_int64(0));
  auto insert = db->prepare("INSERT INTO windows(" + std::string(kColumns) +
                            ", thread_id, class_name, parent, visible, message_only, x, y)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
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
      .bind(14, std::int64_t{extras.y});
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
  auto rest = db->exec(fmt::format(
      "DELETE FROM windows WHERE parent = {0}; DELETE FROM session_windows WHERE handle = {0};"
      "UPDATE session SET foreground = 0 WHERE foreground = {0};",
      static_cast<std::int64_t>(handle)));
  if (!rest) return std::unexpected(db_error(rest.error()));
  return {};
}

WinResult<void> update_window_row(const std::filesystem::path& root, std::uint64_t handle, bool visible,
                                  std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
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

}  // namespace vexa::platform::host
