#pragma once
// Test stand-ins shared by the core director's tests: the front-end store "live_boost" held in
// memory.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "src/stores/frontend_stores.h"
#include "src/stores/live_boost.h"

namespace vexa::app::core_director {

// Stores held in memory; `broken` makes every read and every watch fail like a store that cannot
// be opened. The last registered watch callback is kept in `on_change`.
class MemoryStores final : public FrontendStores {
 public:
  json::Value live_boost = json::Value::object();
  bool broken = false;
  std::function<void()> on_change;
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    if (broken || store != kLiveBoostStore || !live_boost.contains(key))
      return std::unexpected("key not found: " + std::string(key));
    return live_boost[std::string(key)];
  }
  std::expected<void, std::string> set(std::string_view, std::string_view key, json::Value value) override {
    live_boost[std::string(key)] = std::move(value);
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return {}; }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view store, std::function<void()> callback) override {
    if (broken || store != kLiveBoostStore)
      return std::unexpected(std::string("store not found: ") + std::string(store));
    on_change = std::move(callback);
    return 1;
  }
};

}  // namespace vexa::app::core_director
