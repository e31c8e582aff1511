#pragma once
// Front-end store synchronisation: named JSON documents (a store's state is a JSON object) kept
// per user in one folder, one file "<name>.json" each, and kept in step between the windows and
// the back-end. This is the one store facility of the desktop program: the pages reach it through
// the "store-sync" plug-in, the back-end through this object (managed state `StoreSync`).
//
// - Loading: the first use of a store reads its document (or starts from {}), then applies the
//   store's registered migrations that the document has not seen yet, in ascending version order
//   ("0.1.0" < "0.1.2" < "0.1.10"), each once; the applied versions are kept with the document.
// - Changes (a page's patch, the back-end's set or lock) are mirrored to every window as the
//   event "store-sync://change" {store, state, source} and to the back-end's watchers, unless the
//   store is on the sync deny list (then only watchers see them).
// - Saving: stores on the save deny list and every store whose name ends in "_no_persist" never
//   reach the disk. Others are written on change (the default "immediate" strategy), by the save
//   commands, by the autosave interval, and when the shell ends. A document is replaced
//   atomically; one that cannot be read is moved aside ("<name>.json.corrupt-<ms>", one WARN line)
//   and the store starts empty; nothing is ever deleted.
// - Names: letters, digits, "_", "-" and "." (not first), at most 128 characters; anything else
//   is refused, so a name never reaches outside the folder.
//
// Document on disk: {"state":{...},"migrations":["0.1.0",...]}.
// Threads: every method may be called from any thread; watchers run on the caller's thread after
// the change, outside the facility's lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/json/value.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

inline constexpr std::string_view kStoreChangeEvent = "store-sync://change";
inline constexpr std::size_t kMaxStoreDocumentBytes = 64u * 1024 * 1024;

struct StoreSyncOptions {
  std::shared_ptr<platform::FileSystem> files;
  platform::WinPath folder;  // e.g. %LOCALAPPDATA%\<identifier>\stores
  std::vector<std::string> save_deny;
  std::vector<std::string> sync_deny;
};

// Rewrites a store's state in place; an error stops the store's later steps (they run at the
// next load).
using StoreMigration = std::function<std::expected<void, std::string>(json::Value& state)>;
using StoreWatcher = std::function<void(std::string_view store, const json::Value& state)>;

[[nodiscard]] bool valid_store_name(std::string_view name);
// Dotted numeric versions compared part by part; a non-numeric part compares as text.
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

class StoreSync;

// Exclusive access to one store's state (the back-end's lock); the change is committed (mirrored,
// saved) when the lock ends, if the state changed.
class StoreLock {
 public:
  StoreLock(StoreLock&&) noexcept;
  ~StoreLock();
  [[nodiscard]] json::Value& state() { return *state_; }

 private:
  friend class StoreSync;
  StoreLock(StoreSync* owner, std::string store, std::unique_lock<std::mutex> lock, json::Value* state);
  StoreSync* owner_;
  std::string store_;
  std::unique_lock<std::mutex> lock_;
  json::Value* state_;
  json::Value before_;
};

class StoreSync {
 public:
  explicit StoreSync(StoreSyncOptions options);
  ~StoreSync();
  StoreSync(const StoreSync&) = delete;
  StoreSync& operator=(const StoreSync&) = delete;

  // Registered at start-up, before the store is first used.
  void add_migration(std::string store, std::string version, StoreMigration step);

  // The back-end's access.
  [[nodiscard]] std::expected<json::Value, std::string> state(std::string_view store);
  [[nodiscard]] std::expected<std::optional<json::Value>, std::string> get(std::string_view store,
                                                                           std::string_view key);
  std::expected<void, std::string> set(std::string_view store, std::string_view key, json::Value value);
  // Changes the state in place and commits once, as a patch does (saved, mirrored, watchers
  // told). `change` answers whether it changed anything; one that fails must leave the state as
  // it found it, and nothing is committed. It runs under the facility's lock: it must not call
  // back into this object. Nothing of the state is copied but what the mirror needs.
  using StoreEdit = std::function<std::expected<bool, std::string>(json::Value& state)>;
  std::expected<void, std::string> edit(std::string_view store, const StoreEdit& change,
                                        std::optional<std::string> source = std::nullopt);
  [[nodiscard]] std::expected<StoreLock, std::string> lock(std::string_view store);
  [[nodiscard]] std::expected<platform::WinPath, std::string> path(std::string_view store) const;
  std::uint64_t watch(std::string store, StoreWatcher watcher);
  void unwatch(std::uint64_t id);

  // The pages' access (also used by the plug-in's commands). `source` is the calling window.
  std::expected<json::Value, std::string> load(std::string_view store);
  std::expected<void, std::string> patch(std::string_view store, const json::Value& partial,
                                         std::optional<std::string> source);
  std::expected<void, std::string> save(std::string_view store);
  std::expected<void, std::string> save_all();
  // Saves a store that has unsaved changes and forgets it (the next use loads it again).
  std::expected<void, std::string> unload(std::string_view store);
  // Forgets a store without saving; its document stays.
  std::expected<void, std::string> destroy(std::string_view store);
  [[nodiscard]] std::vector<std::string> store_ids();
  [[nodiscard]] const platform::WinPath& folder() const { return options_.folder; }

  void deny_save(const std::vector<std::string>& stores, bool deny);
  void deny_sync(const std::vector<std::string>& stores, bool deny);
  [[nodiscard]] bool saves(std::string_view store);
  [[nodiscard]] bool syncs(std::string_view store);

  // "immediate" (write on change), "debounce" or "throttle" (write later: save commands,
  // autosave, exit), each with an interval in milliseconds.
  struct SaveStrategy {
    std::string kind = "immediate";
    std::uint64_t interval_ms = 0;
  };
  void set_default_save_strategy(SaveStrategy strategy);
  [[nodiscard]] SaveStrategy default_save_strategy();
  std::expected<void, std::string> set_save_strategy(std::string_view store, SaveStrategy strategy);
  [[nodiscard]] std::expected<SaveStrategy, std::string> save_strategy(std::string_view store);
  // Saves every store with unsaved changes every `interval`; nullopt stops it.
  void set_autosave(std::optional<std::chrono::milliseconds> interval);

  // The shell whose windows get the change events (set by the plug-in); null stops mirroring.
  void set_shell(Shell* shell);

 private:
  friend class StoreLock;
  struct Store {
    json::Value state = json::Value::object();
    std::vector<std::string> applied;
    bool dirty = false;
    bool unwritable = false;  // its unreadable document could not be moved aside
    std::optional<SaveStrategy> strategy;
  };
  // Under mutex_.
  std::expected<Store*, std::string> open_locked(std::string_view store);
  std::expected<void, std::string> write_locked(const std::string& name, Store& store);
  bool saves_locked(std::string_view store) const;
  bool immediate_locked(const Store& store) const;
  // After a change, outside the lock: events and watchers.
  void announce(const std::string& store, const json::Value& state, const std::optional<std::string>& source,
                bool sync);
  void autosave_loop();

  StoreSyncOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Store, std::less<>> stores_;
  std::map<std::string, std::vector<std::pair<std::string, StoreMigration>>, std::less<>> migrations_;
  std::set<std::string, std::less<>> save_deny_, sync_deny_;
  SaveStrategy default_strategy_;
  std::map<std::uint64_t, std::pair<std::string, StoreWatcher>> watchers_;
  std::uint64_t next_watch_id_ = 1;
  Shell* shell_ = nullptr;

  std::mutex autosave_mutex_;
  std::condition_variable autosave_cv_;
  std::optional<std::chrono::milliseconds> autosave_interval_;
  bool autosave_stop_ = false;
  std::thread autosave_thread_;
};

// The plug-in: registers `sync` as managed state, mirrors to the shell's windows and saves every
// store with unsaved changes when the shell ends.
[[nodiscard]] std::unique_ptr<Plugin> make_store_sync_plugin(std::shared_ptr<StoreSync> sync);

}  // namespace vexa::shell
