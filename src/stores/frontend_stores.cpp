/*
 * Gives the back-end two kinds of stores: one that refuses what it is asked, and one that passes
 * calls on to the shared store sync and turns its answers into this interface's errors. The base
 * class adds an `update` made of `get` and `set`, which the synced kind replaces by a single edit
 * of the store's state. The text `key not found: ` ties reading and updating together: `get`
 * writes it, and the base `update` looks for it to tell an absent key from a real failure.
 */
#include "src/stores/frontend_stores.h"

#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::app {

// Reads the keys before `change` runs, so a failed read stores nothing. The writes then go one at
// a time: with three keys and a failing second `set`, the first stays stored and the third is
// never tried. A key still nullopt after `change` is not written.
std::expected<void, std::string> FrontendStores::update(std::string_view store, std::span<const std::string_view> keys,
                                                        const KeyChange& change) {
  std::vector<std::optional<json::Value>> values(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto value = get(store, keys[i]);
    if (value)
      values[i] = std::move(*value);
    else if (!value.error().starts_with("key not found: "))
      return std::unexpected(value.error());
  }
  if (auto changed = change(values); !changed) return changed;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (values[i])
      if (auto stored = set(store, keys[i], std::move(*values[i])); !stored) return stored;
  return {};
}

namespace {

class UnavailableStores final : public FrontendStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view, std::string_view) override { return fail(); }
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override { return fail(); }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return fail(); }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return fail(); }

 private:
  static std::unexpected<std::string> fail() { return std::unexpected(std::string(kStoresUnavailable)); }
};

class SyncedStores final : public FrontendStores {
 public:
  SyncedStores(std::shared_ptr<shell::StoreSync> sync, std::shared_ptr<platform::FileSystem> files)
      : sync_(std::move(sync)), files_(std::move(files)) {}

  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    // Two layers are unwrapped here: the outer error is the sync's own, an empty inner value means
    // the key is absent.
    auto value = sync_->get(store, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected("key not found: " + std::string(key));
    return std::move(**value);
  }
  std::expected<void, std::string> set(std::string_view store, std::string_view key, json::Value value) override {
    return sync_->set(store, key, std::move(value));
  }
  // The values are moved out of the state for `change` and back, so nothing is copied.
  std::expected<void, std::string> update(std::string_view store, std::span<const std::string_view> keys,
                                          const KeyChange& change) override {
    return sync_->edit(store, [&](json::Value& state) -> std::expected<bool, std::string> {
      // One slot per key, in the caller's order. The keys must be distinct, since a repeated one
      // would find its value already moved out.
      std::vector<std::optional<json::Value>> values(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (auto it = state.find(keys[i]); it != state.end()) values[i] = std::move(*it);
      auto changed = change(values);
      // Runs before the outcome is looked at: the members were moved out above, so they have to go
      // back after a failed `change` too.
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (values[i]) state[std::string(keys[i])] = std::move(*values[i]);
      if (!changed) return std::unexpected(changed.error());
      return true;
    });
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view store) override {
    auto path = sync_->path(store);
    if (!path) return std::unexpected(path.error());
    auto native = files_->native_path(*path);
    if (!native) return std::unexpected(platform::windows_error_text(native.error()));
    return *native;
  }
  void deny_save(std::string_view store) override { sync_->deny_save({std::string(store)}, true); }
  std::expected<std::uint64_t, std::string> watch(std::string_view store, std::function<void()> on_change) override {
    if (!shell::valid_store_name(store)) return std::unexpected("invalid store name: " + std::string(store));
    // The listener drops both arguments of the sync's callback; a caller that needs the new value
    // reads it with `get`.
    return sync_->watch(std::string(store),
                        [on_change = std::move(on_change)](std::string_view, const json::Value&) { on_change(); });
  }

 private:
  std::shared_ptr<shell::StoreSync> sync_;
  std::shared_ptr<platform::FileSystem> files_;
};

}  // namespace

std::shared_ptr<FrontendStores> make_frontend_stores(std::shared_ptr<shell::StoreSync> sync,
                                                     std::shared_ptr<platform::FileSystem> files) {
  return std::make_shared<SyncedStores>(std::move(sync), std::move(files));
}

std::shared_ptr<FrontendStores> unavailable_frontend_stores() { return std::make_shared<UnavailableStores>(); }

}  // namespace vexa::app
