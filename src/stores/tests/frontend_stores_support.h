/*
 * Lets tests run code that takes `FrontendStores` without the shell's store sync. The read-only
 * kind leaves `get` to a subclass; the in-memory kind keeps values and write counts in two maps
 * that tests can fill and read directly. Both inherit the base `update`, so a change of several
 * keys goes through `get` and `set` key by key.
 */
#pragma once
// Front-end stores for tests: read-only ones (writes, files and change watches are refused, so a
// test fake supplies `get` alone) and ones held in memory.

#include <map>
#include <string>
#include <utility>

#include "src/stores/frontend_stores.h"

namespace vexa::app::testing {

class ReadOnlyStores : public FrontendStores {
 public:
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override {
    return std::unexpected(std::string("read-only"));
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::unexpected(std::string("no file"));
  }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override {
    return std::unexpected(std::string("no watch"));
  }
};

}  // namespace vexa::app::testing

namespace vexa::app::testing {

// Front-end stores held in memory: (store, key) -> value; `fail_set` refuses every write.
class MemoryStores : public FrontendStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    auto it = values.find({std::string(store), std::string(key)});
    if (it == values.end()) return std::unexpected("key not found: " + std::string(key));
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view store, std::string_view key, json::Value value) override {
    // Refused before either map is touched, so a failed write is neither stored nor counted.
    if (fail_set) return std::unexpected(std::string("disk full"));
    ++writes[{std::string(store), std::string(key)}];
    values[{std::string(store), std::string(key)}] = std::move(value);
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::unexpected(std::string("no file"));
  }
  void deny_save(std::string_view) override {}
  // Accepts the watch but drops the callback: a later `set` calls nobody.
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }

  [[nodiscard]] int writes_of(std::string_view store, std::string_view key) const {
    auto it = writes.find({std::string(store), std::string(key)});
    return it == writes.end() ? 0 : it->second;
  }

  // Keyed by store, then key. A value a test puts here directly does not show up in `writes`.
  std::map<std::pair<std::string, std::string>, json::Value> values;
  std::map<std::pair<std::string, std::string>, int> writes;
  bool fail_set = false;
};

}  // namespace vexa::app::testing
