#include "src/setup/cleanups.h"

#include <system_error>

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/options/update_channel.h"

namespace vexa::app {
namespace {

constexpr std::string_view kMigrationTarget = "VEXA::migration";

// A file that is gone counts as removed.
std::error_code remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

std::expected<void, std::string> clear_store(FrontendStores& stores, std::string_view store,
                                             std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto set = stores.set(store, key, json::Value::object()); !set) return set;
  auto path = stores.file_path(store);
  if (!path) return std::unexpected(path.error());
  remove_legacy_graph_overlay_runtime_store(*path);
  return {};
}

}  // namespace

void remove_legacy_graph_overlay_runtime_store(const std::filesystem::path& path) {
  if (auto ec = remove_file(path))
    log::warn(kMigrationTarget, "failed to remove legacy graph overlay runtime store {}: {}", path.string(),
              ec.message());
}

void clear_legacy_graph_overlay_runtime_store(FrontendStores& stores) {
  auto cleared = clear_store(stores, "graph_overlay_no_persist", {"associatedGames", "systemMetrics", "gameMetrics"});
  if (cleared) cleared = clear_store(stores, "graph_overlay_associations_no_persist", {"associatedGames"});
  if (!cleared) log::warn(kTarget, "failed to clear legacy graph overlay runtime store: {}", cleared.error());
}

void purge_legacy_overlay_mappings(const OptionDatabase& db) {
  auto failure = [&]() -> std::optional<std::string> {
    std::vector<std::string> keys;
    for (std::string_view prefix : {"overlay_fps", "overlay_latency"}) {
      auto found = db.tree.scan_prefix(prefix);
      if (!found) return "failed to scan legacy overlay mappings: " + found.error().text;
      for (auto& entry : *found) keys.push_back(std::move(entry.key));
    }
    auto removed =
        db.database.transaction([&](store::Transaction& tx) -> std::expected<store::TransactionEnd, store::Error> {
          for (const auto& key : keys)
            if (auto r = tx.remove(db.tree, key); !r) return std::unexpected(r.error());
          return store::TransactionEnd::Commit;
        });
    if (!removed) return "failed to purge legacy overlay mappings: " + removed.error().text;
    if (auto flushed = db.database.flush(); !flushed)
      return "failed to flush legacy overlay mapping cleanup: " + flushed.error().text;
    return std::nullopt;
  }();
  if (failure) log::warn(kTarget, "failed to purge legacy overlay mappings: {}", *failure);
}

void remove_legacy_driver_health_store(FrontendStores& stores) {
  stores.deny_save("driver_health");
  auto path = stores.file_path("driver_health");
  if (!path) {
    log::warn(kTarget, "failed to remove legacy driver health store: {}", path.error());
    return;
  }
  if (auto ec = remove_file(*path))
    log::warn(kMigrationTarget, "failed to remove legacy driver health store {}: {}", path->string(), ec.message());
}

void migrate_legacy_update_channel(const OptionDatabase& db) {
  auto failure = [&]() -> std::optional<std::string> {
    auto legacy = db.tree.get("nightlyUpdates");
    if (!legacy) return legacy.error().text;
    if (!*legacy) return std::nullopt;
    store::Batch batch;
    if (flag_value(**legacy)) {
      auto branch = read_selected_branch(db.tree);
      if (!branch) return branch.error().text;
      if (*branch == kDefaultBranch) batch.insert(db.tree, kSelectedBranchKey, std::string_view("nightly"));
    }
    batch.remove(db.tree, "nightlyUpdates");
    if (auto applied = db.database.apply(batch); !applied) return applied.error().text;
    if (auto flushed = db.database.flush(); !flushed) return flushed.error().text;
    return std::nullopt;
  }();
  if (failure) log::warn(kTarget, "failed to migrate the legacy update channel: {}", *failure);
}

}  // namespace vexa::app
