#include "libs/shell/plugins/store_sync.h"

#include <algorithm>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell::store_sync";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string invalid_name(std::string_view name) { return fmt::format("invalid store name `{}`", name); }

}  // namespace

bool valid_store_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const auto da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view{} : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view{} : b.substr(db + 1);
    if (all_digits(pa) && all_digits(pb)) {
      while (pa.size() > 1 && pa.front() == '0') pa.remove_prefix(1);
      while (pb.size() > 1 && pb.front() == '0') pb.remove_prefix(1);
      if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
    }
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  return 0;
}

// --- StoreLock ---

StoreLock::StoreLock(StoreSync* owner, std::string store, std::unique_lock<std::mutex> lock, json::Value* state)
    : owner_(owner), store_(std::move(store)), lock_(std::move(lock)), state_(state), before_(*state) {}

StoreLock::StoreLock(StoreLock&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)),
      store_(std::move(o.store_)),
      lock_(std::move(o.lock_)),
      state_(o.state_),
      before_(std::move(o.before_)) {}

StoreLock::~StoreLock() {
  if (owner_ == nullptr || !lock_.owns_lock()) return;
  if (*state_ == before_) return;
  if (!state_->is_object()) *state_ = before_;  // a store's state stays an object
  json::Value snapshot = *state_;
  auto it = owner_->stores_.find(store_);
  it->second.dirty = true;
  if (owner_->saves_locked(store_) && owner_->immediate_locked(it->second)) {
    if (auto w = owner_->write_locked(store_, it->second); !w) log::warn(kTarget, "{}", w.error());
  }
  const bool sync = !owner_->sync_deny_.contains(store_);
  lock_.unlock();
  owner_->announce(store_, snapshot, std::nullopt, sync);
}

// --- StoreSync ---

StoreSync::StoreSync(StoreSyncOptions options) : options_(std::move(options)) {
  for (auto& s : options_.save_deny) save_deny_.insert(s);
  for (auto& s : options_.sync_deny) sync_deny_.insert(s);
}

StoreSync::~StoreSync() { set_autosave(std::nullopt); }

void StoreSync::add_migration(std::string store, std::string version, StoreMigration step) {
  std::lock_guard lock(mutex_);
  auto& steps = migrations_[std::move(store)];
  steps.emplace_back(std::move(version), std::move(step));
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return compare_versions(a.first, b.first) < 0; });
}

std::expected<platform::WinPath, std::string> StoreSync::path(std::string_view store) const {
  if (!valid_store_name(store)) return std::unexpected(invalid_name(store));
  return options_.folder / (std::string(store) + ".json");
}

bool StoreSync::saves_locked(std::string_view store) const {
  return !store.ends_with("_no_persist") && !save_deny_.contains(store);
}

bool StoreSync::immediate_locked(const Store& store) const {
  return (store.strategy ? store.strategy->kind : default_strategy_.kind) == "immediate";
}

std::expected<StoreSync::Store*, std::string> StoreSync::open_locked(std::string_view name) {
  if (!valid_store_name(name)) return std::unexpected(invalid_name(name));
  if (auto it = stores_.find(name); it != stores_.end()) return &it->second;
  Store store;
  const platform::WinPath file = options_.folder / (std::string(name) + ".json");
  bool persist = saves_locked(name);
  if (persist && options_.files) {
    auto text = options_.files->read_text(file);
    // Opening a folder for reading is refused (5), as it is on Windows; a folder in the document's
    // place never becomes readable, so it is unreadable like a damaged document, never a store
    // that fails every load.
    std::optional<std::string> folder_in_place;
    if (!text && text.error().code == platform::win::kAccessDenied) {
      auto attributes = options_.files->attributes(file);
      if (attributes && attributes->directory && !attributes->reparse_point)
        folder_in_place = "a folder is in the document's place";
    }
    if (text || folder_in_place) {
      std::string why = folder_in_place.value_or("");
      if (why.empty() && text->size() > kMaxStoreDocumentBytes) why = "document larger than the limit";
      auto doc = why.empty() ? json::parse(*text)
                             : std::expected<json::Value, json::JsonError>(std::unexpected(json::JsonError{why}));
      if (doc && doc->is_object() && doc->contains("state") && (*doc)["state"].is_object()) {
        store.state = std::move((*doc)["state"]);
        if (auto m = doc->find("migrations"); m != doc->end() && m->is_array())
          for (const auto& v : *m)
            if (v.is_string()) store.applied.push_back(v.get<std::string>());
      } else {
        if (why.empty()) why = doc ? std::string("not a store document") : doc.error().text;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const platform::WinPath aside = options_.folder / fmt::format("{}.json.corrupt-{}", name, ms);
        auto moved = options_.files->rename(file, aside, false);
        if (moved) {
          log::warn(kTarget, "store {} was unreadable ({}); moved aside to {}", name, why, aside.text());
        } else {
          store.unwritable = true;
          log::warn(kTarget, "store {} is unreadable ({}) and could not be moved aside ({}); it is not saved this run",
                    name, why, platform::windows_error_text(moved.error()));
        }
      }
    } else if (text.error().code != platform::win::kFileNotFound && text.error().code != platform::win::kPathNotFound) {
      return std::unexpected(
          fmt::format("failed to read store {}: {}", name, platform::windows_error_text(text.error())));
    }
  }
  // Migrations the document has not seen, in ascending version order.
  bool migrated = false;
  if (auto m = migrations_.find(name); m != migrations_.end()) {
    for (const auto& [version, step] : m->second) {
      if (std::find(store.applied.begin(), store.applied.end(), version) != store.applied.end()) continue;
      json::Value candidate = store.state;
      auto r = step(candidate);
      if (!r || !candidate.is_object()) {
        log::warn(kTarget, "migration {} of store {} failed: {}", version, name,
                  r ? "state is no longer an object" : r.error());
        break;
      }
      store.state = std::move(candidate);
      store.applied.push_back(version);
      migrated = true;
      log::info(kTarget, "store {} migrated to {}", name, version);
    }
  }
  auto [it, _] = stores_.emplace(std::string(name), std::move(store));
  if (migrated) {
    it->second.dirty = true;
    if (persist) {
      if (auto w = write_locked(it->first, it->second); !w) log::warn(kTarget, "{}", w.error());
    }
  }
  return &it->second;
}

std::expected<void, std::string> StoreSync::write_locked(const std::string& name, Store& store) {
  if (!saves_locked(name) || !options_.files) return {};
  if (store.unwritable)
    return std::unexpected(fmt::format("store {} is not saved: its unreadable document is still in place", name));
  json::Writer w;
  w.begin_object().key("state").raw(json::render(store.state)).key("migrations").begin_array();
  for (const auto& v : store.applied) w.string(v);
  w.end_array().end_object();
  if (auto made = options_.files->create_directories(options_.folder); !made)
    return std::unexpected(fmt::format("failed to create the store folder {}: {}", options_.folder.text(),
                                       platform::windows_error_text(made.error())));
  const platform::WinPath file = options_.folder / (name + ".json");
  if (auto r = options_.files->replace_text(file, w.text()); !r)
    return std::unexpected(fmt::format("failed to save store {}: {}", name, platform::windows_error_text(r.error())));
  store.dirty = false;
  return {};
}

void StoreSync::announce(const std::string& store, const json::Value& state, const std::optional<std::string>& source,
                         bool sync) {
  std::vector<StoreWatcher> watchers;
  Shell* shell = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, w] : watchers_)
      if (w.first == store) watchers.push_back(w.second);
    shell = shell_;
  }
  if (sync && shell != nullptr) {
    json::Value payload = json::Value::object();
    payload["store"] = store;
    payload["state"] = state;
    payload["source"] = source ? json::Value(*source) : json::Value(nullptr);
    (void)shell->emit(kStoreChangeEvent, payload);
  }
  for (auto& w : watchers) w(store, state);
}

std::expected<json::Value, std::string> StoreSync::state(std::string_view store) {
  std::lock_guard lock(mutex_);
  auto s = open_locked(store);
  if (!s) return std::unexpected(s.error());
  return (*s)->state;
}

std::expected<json::Value, std::string> StoreSync::load(std::string_view store) { return state(store); }

std::expected<std::optional<json::Value>, std::string> StoreSync::get(std::string_view store, std::string_view key) {
  std::lock_guard lock(mutex_);
  auto s = open_locked(store);
  if (!s) return std::unexpected(s.error());
  auto it = (*s)->state.find(key);
  if (it == (*s)->state.end()) return std::optional<json::Value>{};
  return std::optional<json::Value>(*it);
}

std::expected<void, std::string> StoreSync::set(std::string_view store, std::string_view key, json::Value value) {
  json::Value partial = json::Value::object();
  partial[std::string(key)] = std::move(value);
  return patch(store, partial, std::nullopt);
}

std::expected<StoreLock, std::string> StoreSync::lock(std::string_view store) {
  std::unique_lock lock(mutex_);
  auto s = open_locked(store);
  if (!s) return std::unexpected(s.error());
  return StoreLock(this, std::string(store), std::move(lock), &(*s)->state);
}

std::expected<void, std::string> StoreSync::patch(std::string_view store, const json::Value& partial,
                                                  std::optional<std::string> source) {
  if (!partial.is_object()) return std::unexpected(fmt::format("a patch of store {} must be an object", store));
  return edit(
      store,
      [&](json::Value& state) -> std::expected<bool, std::string> {
        bool changed = false;
        for (const auto& [k, v] : partial.items()) {
          auto it = state.find(k);
          if (it != state.end() && *it == v) continue;
          state[k] = v;
          changed = true;
        }
        return changed;
      },
      std::move(source));
}

std::expected<void, std::string> StoreSync::edit(std::string_view store, const StoreEdit& change,
                                                 std::optional<std::string> source) {
  json::Value snapshot;
  bool sync = true;
  bool heard = false;
  std::string warn;
  {
    std::lock_guard lock(mutex_);
    auto s = open_locked(store);
    if (!s) return std::unexpected(s.error());
    Store& st = **s;
    auto changed = change(st.state);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return {};
    st.dirty = true;
    if (saves_locked(store) && immediate_locked(st)) {
      if (auto w = write_locked(std::string(store), st); !w) warn = w.error();
    }
    sync = !sync_deny_.contains(store);
    heard = (sync && shell_ != nullptr) ||
            std::any_of(watchers_.begin(), watchers_.end(), [&](const auto& w) { return w.second.first == store; });
    if (heard) snapshot = st.state;
  }
  if (heard) announce(std::string(store), snapshot, source, sync);
  if (!warn.empty()) {
    log::warn(kTarget, "{}", warn);
    return std::unexpected(warn);
  }
  return {};
}

std::expected<void, std::string> StoreSync::save(std::string_view store) {
  std::lock_guard lock(mutex_);
  if (!valid_store_name(store)) return std::unexpected(invalid_name(store));
  auto it = stores_.find(store);
  if (it == stores_.end()) return {};
  return write_locked(it->first, it->second);
}

std::expected<void, std::string> StoreSync::save_all() {
  std::lock_guard lock(mutex_);
  std::string first_error;
  for (auto& [name, store] : stores_) {
    if (!store.dirty) continue;
    if (auto w = write_locked(name, store); !w && first_error.empty()) first_error = w.error();
  }
  if (!first_error.empty()) return std::unexpected(first_error);
  return {};
}

std::expected<void, std::string> StoreSync::unload(std::string_view store) {
  std::lock_guard lock(mutex_);
  if (!valid_store_name(store)) return std::unexpected(invalid_name(store));
  auto it = stores_.find(store);
  if (it == stores_.end()) return {};
  if (it->second.dirty) {
    if (auto w = write_locked(it->first, it->second); !w) return w;
  }
  stores_.erase(it);
  return {};
}

std::expected<void, std::string> StoreSync::destroy(std::string_view store) {
  std::lock_guard lock(mutex_);
  if (!valid_store_name(store)) return std::unexpected(invalid_name(store));
  if (auto it = stores_.find(store); it != stores_.end()) stores_.erase(it);
  return {};
}

std::vector<std::string> StoreSync::store_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, _] : stores_) out.push_back(name);
  return out;
}

void StoreSync::deny_save(const std::vector<std::string>& stores, bool deny) {
  std::lock_guard lock(mutex_);
  for (const auto& s : stores) {
    if (deny)
      save_deny_.insert(s);
    else
      save_deny_.erase(s);
  }
}

void StoreSync::deny_sync(const std::vector<std::string>& stores, bool deny) {
  std::lock_guard lock(mutex_);
  for (const auto& s : stores) {
    if (deny)
      sync_deny_.insert(s);
    else
      sync_deny_.erase(s);
  }
}

bool StoreSync::saves(std::string_view store) {
  std::lock_guard lock(mutex_);
  return saves_locked(store);
}

bool StoreSync::syncs(std::string_view store) {
  std::lock_guard lock(mutex_);
  return !sync_deny_.contains(store);
}

void StoreSync::set_default_save_strategy(SaveStrategy strategy) {
  std::lock_guard lock(mutex_);
  default_strategy_ = std::move(strategy);
}

StoreSync::SaveStrategy StoreSync::default_save_strategy() {
  std::lock_guard lock(mutex_);
  return default_strategy_;
}

std::expected<void, std::string> StoreSync::set_save_strategy(std::string_view store, SaveStrategy strategy) {
  if (strategy.kind != "immediate" && strategy.kind != "debounce" && strategy.kind != "throttle")
    return std::unexpected(fmt::format("unknown save strategy `{}`", strategy.kind));
  std::lock_guard lock(mutex_);
  auto s = open_locked(store);
  if (!s) return std::unexpected(s.error());
  (*s)->strategy = std::move(strategy);
  return {};
}

std::expected<StoreSync::SaveStrategy, std::string> StoreSync::save_strategy(std::string_view store) {
  std::lock_guard lock(mutex_);
  auto s = open_locked(store);
  if (!s) return std::unexpected(s.error());
  return (*s)->strategy.value_or(default_strategy_);
}

uint64_t StoreSync::watch(std::string store, StoreWatcher watcher) {
  std::lock_guard lock(mutex_);
  const auto id = next_watch_id_++;
  watchers_.emplace(id, std::make_pair(std::move(store), std::move(watcher)));
  return id;
}

void StoreSync::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  watchers_.erase(id);
}

void StoreSync::set_shell(Shell* shell) {
  std::lock_guard lock(mutex_);
  shell_ = shell;
}

void StoreSync::set_autosave(std::optional<std::chrono::milliseconds> interval) {
  std::thread old;
  {
    std::lock_guard lock(autosave_mutex_);
    autosave_interval_ = interval;
    autosave_stop_ = true;
    old = std::move(autosave_thread_);
  }
  autosave_cv_.notify_all();
  if (old.joinable()) old.join();
  if (!interval) return;
  std::lock_guard lock(autosave_mutex_);
  autosave_stop_ = false;
  autosave_thread_ = std::thread([this] { autosave_loop(); });
}

void StoreSync::autosave_loop() {
  runtime::set_current_thread_name("store-autosave");
  std::unique_lock lock(autosave_mutex_);
  while (!autosave_stop_ && autosave_interval_) {
    if (autosave_cv_.wait_for(lock, *autosave_interval_, [this] { return autosave_stop_; })) break;
    lock.unlock();
    if (auto r = save_all(); !r) log::warn(kTarget, "autosave: {}", r.error());
    lock.lock();
  }
}

// --- the plug-in ---

namespace {

std::expected<std::vector<std::string>, std::string> store_list(const Invocation& inv) {
  return arg<std::vector<std::string>>(inv, "stores");
}

class StoreSyncPlugin final : public CommandPlugin {
 public:
  explicit StoreSyncPlugin(std::shared_ptr<StoreSync> sync) : CommandPlugin("store-sync"), sync_(std::move(sync)) {
    auto s = sync_;
    auto simple = [this](std::string name, std::function<std::expected<json::Value, std::string>(Invocation&)> fn) {
      command(std::move(name), [fn = std::move(fn)](Invocation inv) {
        auto r = fn(inv);
        if (!r) return inv.reject(r.error());
        inv.resolve(*r);
      });
    };
    auto store_arg = [](Invocation& inv) { return arg<std::string>(inv, "store"); };
    auto done = [](const std::expected<void, std::string>& r) -> std::expected<json::Value, std::string> {
      if (!r) return std::unexpected(r.error());
      return json::Value(nullptr);
    };
    auto strategy_json = [](const StoreSync::SaveStrategy& st) {
      json::Value v = json::Value::object();
      v["strategy"] = st.kind;
      v["interval"] = st.interval_ms;
      return v;
    };

    simple("load", [s, store_arg](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      return s->load(*name);
    });
    simple("get_store_state", [s, store_arg](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      return s->state(*name);
    });
    simple("patch", [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      auto state = arg<json::Value>(inv, "state");
      if (!state) return std::unexpected(state.error());
      return done(s->patch(*name, *state, inv.window_label));
    });
    for (const char* cmd : {"save", "save_now"})
      simple(cmd, [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
        auto name = store_arg(inv);
        if (!name) return std::unexpected(name.error());
        return done(s->save(*name));
      });
    for (const char* cmd : {"save_some", "save_some_now"})
      simple(cmd, [s, done](Invocation& inv) -> std::expected<json::Value, std::string> {
        auto names = store_list(inv);
        if (!names) return std::unexpected(names.error());
        for (const auto& n : *names)
          if (auto r = s->save(n); !r) return done(r);
        return json::Value(nullptr);
      });
    for (const char* cmd : {"save_all", "save_all_now"})
      simple(cmd, [s, done](Invocation&) { return done(s->save_all()); });
    simple("unload", [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      return done(s->unload(*name));
    });
    simple("destroy", [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      return done(s->destroy(*name));
    });
    simple("get_store_ids", [s](Invocation&) -> std::expected<json::Value, std::string> {
      json::Value out = json::Value::array();
      for (auto& id : s->store_ids()) out.push_back(id);
      return out;
    });
    simple("get_store_path", [s, store_arg](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      auto p = s->path(*name);
      if (!p) return std::unexpected(p.error());
      return json::Value(p->text());
    });
    simple("get_store_collection_path",
           [s](Invocation&) -> std::expected<json::Value, std::string> { return json::Value(s->folder().text()); });
    // Pages do not choose where documents live: a path from a page would let it write anywhere.
    simple("set_store_collection_path", [](Invocation&) -> std::expected<json::Value, std::string> {
      return std::unexpected(std::string("the store folder is fixed by the program"));
    });
    auto deny = [this, s](std::string name, bool save, bool deny_it) {
      command(std::move(name), [s, save, deny_it](Invocation inv) {
        auto names = store_list(inv);
        if (reject_on_error(inv, names)) return;
        if (save)
          s->deny_save(*names, deny_it);
        else
          s->deny_sync(*names, deny_it);
        inv.resolve_null();
      });
    };
    deny("allow_save", true, false);
    deny("deny_save", true, true);
    deny("allow_sync", false, false);
    deny("deny_sync", false, true);
    simple("get_default_save_strategy", [s, strategy_json](Invocation&) -> std::expected<json::Value, std::string> {
      return strategy_json(s->default_save_strategy());
    });
    simple("get_save_strategy",
           [s, store_arg, strategy_json](Invocation& inv) -> std::expected<json::Value, std::string> {
             auto name = store_arg(inv);
             if (!name) return std::unexpected(name.error());
             auto st = s->save_strategy(*name);
             if (!st) return std::unexpected(st.error());
             return strategy_json(*st);
           });
    simple("set_save_strategy", [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      auto kind = arg<std::string>(inv, "strategy");
      if (!kind) return std::unexpected(kind.error());
      auto interval = optional_arg<std::uint64_t>(inv, "interval");
      if (!interval) return std::unexpected(interval.error());
      return done(s->set_save_strategy(*name, {*kind, interval->value_or(0)}));
    });
    simple("set_store_options", [s, store_arg, done](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto name = store_arg(inv);
      if (!name) return std::unexpected(name.error());
      auto options = arg<json::Value>(inv, "options");
      if (!options) return std::unexpected(options.error());
      if (!options->is_object())
        return std::unexpected(fmt::format("invalid args `options` for command `{}`: expected an object", inv.command));
      if (auto it = options->find("saveStrategy"); it != options->end() && it->is_string()) {
        std::uint64_t interval = options->value("saveInterval", std::uint64_t{0});
        if (auto r = s->set_save_strategy(*name, {it->get<std::string>(), interval}); !r) return done(r);
      }
      if (auto it = options->find("save"); it != options->end() && it->is_boolean())
        s->deny_save({*name}, !it->get<bool>());
      if (auto it = options->find("sync"); it != options->end() && it->is_boolean())
        s->deny_sync({*name}, !it->get<bool>());
      return json::Value(nullptr);
    });
    simple("set_autosave", [s](Invocation& inv) -> std::expected<json::Value, std::string> {
      auto interval = arg<std::uint64_t>(inv, "interval");
      if (!interval) return std::unexpected(interval.error());
      if (*interval == 0) return std::unexpected(std::string("autosave interval must be positive"));
      s->set_autosave(std::chrono::milliseconds(*interval));
      return json::Value(nullptr);
    });
    simple("clear_autosave", [s](Invocation&) -> std::expected<json::Value, std::string> {
      s->set_autosave(std::nullopt);
      return json::Value(nullptr);
    });
  }

  void attach(Shell& shell) override {
    sync_->set_shell(&shell);
    shell.manage<StoreSync>(sync_);
  }
  void detach(Shell&) override {
    sync_->set_autosave(std::nullopt);
    if (auto r = sync_->save_all(); !r) log::warn(kTarget, "saving stores at exit: {}", r.error());
    sync_->set_shell(nullptr);
  }

 private:
  std::shared_ptr<StoreSync> sync_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_sync_plugin(std::shared_ptr<StoreSync> sync) {
  return std::make_unique<StoreSyncPlugin>(std::move(sync));
}

}  // namespace vexa::shell
