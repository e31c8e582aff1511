/*
 * Fills in missing icons in parallel, trying the icon cache before extraction, then logs one timed
 * summary. The list is taken by value and returned with the same order and length; an app whose
 * extraction fails comes back without an icon. The lambda captures locals by reference, so
 * for_each_index must not return before all indexes are done.
 */
#include "src/installed_apps/icon_attachment.h"

#include <atomic>
#include <chrono>

#include "libs/runtime/log.h"
#include "libs/runtime/parallel_pool.h"
#include "src/icon_cache/icon_cache.h"

namespace vexa::app::installed_apps {

std::vector<contract::SplitTunnelApp> attach_icons(const store::Tree& tree, const icons::IconServices& services,
                                                   std::vector<contract::SplitTunnelApp> apps) {
  const auto started = std::chrono::steady_clock::now();
  // Relaxed order is enough as these are plain tallies. With 3 attempts and 1 failure the summary
  // reports 2 extracted.
  std::atomic<std::uint64_t> had_icons{0}, cache_hits{0}, attempts{0}, failures{0};
  runtime::parallel_pool().for_each_index(apps.size(), [&](std::size_t i) {
    // Each index touches only its own element, so the list needs no lock.
    contract::SplitTunnelApp& app = apps[i];
    if (app.icon) {
      had_icons.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (auto cached = icon_cache::load_cached_icon(tree, icon_cache::kInstalledAppIconPrefix, app.full_path)) {
      app.icon = std::move(*cached);
      cache_hits.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    attempts.fetch_add(1, std::memory_order_relaxed);
    auto icon = icons::extract_jumbo_icon(services, app.full_path);
    if (!icon) {
      failures.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // A failed store costs only the next run an extraction; the icon is attached all the same.
    (void)icon_cache::store_cached_icon(tree, icon_cache::kInstalledAppIconPrefix, app.full_path, *icon);
    // The move comes after the store, which still needs the icon's contents.
    app.icon = std::move(*icon);
  });
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  log::info("VEXA::installed_apps",
            "Icon extraction for subset completed in {:.1f}ms: {} apps total, {} already had icons, {} cache hits, {} "
            "extracted, {} failed",
            elapsed.count(), apps.size(), had_icons.load(), cache_hits.load(), attempts.load() - failures.load(),
            failures.load());
  return apps;
}

}  // namespace vexa::app::installed_apps
