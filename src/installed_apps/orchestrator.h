#pragma once
// One complete scan of the installed programs and games: the twelve first-phase providers run
// side by side, each as its own task whose scan runs on the provider pool under the provider's
// time budget, then the second-phase provider "sibling" on everything they found; the finds are
// resolved, de-duplicated by executable (lower provider class wins), the Black Desert entries
// folded, the service's own executable removed and the list sorted in catalogue order.
//
// The orchestrator stores nothing and has no time limit of its own; its caller (the catalogue)
// bounds it. A provider scan that overruns its budget is not stopped: it keeps its pool thread
// until it ends and its outcome is dropped. That is why provider scans have a pool of their own:
// a scan stuck in the file system never starves the program's blocking pool.
//
// Log target VEXA::installed_apps::orchestrator.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <asio.hpp>

#include "libs/platform/platform.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/classify/black_desert.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kOrchestratorTarget = "VEXA::installed_apps::orchestrator";
inline constexpr std::string_view kLauncherKeyPrefix = "launcher-exe-v2:";

using SiblingScanFunction = ProviderOutput (*)(const platform::Platform& platform, const ScannerContext& context,
                                               std::span<const AppCandidate> earlier);

// A second-phase provider: scans with the first phase's finds.
struct SiblingProvider {
  std::chrono::seconds budget;
  std::string_view name;
  SiblingScanFunction scan;
  std::uint8_t is_core;
  std::uint8_t is_gated;
  ProviderClass provider_class;
};

// The two provider lists a scan runs: the built-in ones, or a test's.
struct CatalogProviders {
  std::vector<TableProvider> table;
  std::vector<SiblingProvider> siblings;

  // The twelve rows of table_providers() and "sibling".
  [[nodiscard]] static const CatalogProviders& standard();
};

// What a scan needs besides its context and providers.
struct ScanEnvironment {
  platform::Platform platform;
  asio::any_io_executor executor;
  std::shared_ptr<runtime::BlockingPool> provider_pool;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  ExecutableIconExtractor extract_icon;  // for the folded Black Desert entry; may be empty
};

struct ParallelScanResult {
  ScanDiagnostics diagnostics;
  std::vector<contract::SplitTunnelApp> apps;
  std::unordered_set<std::string> launcher_exe_keys;  // "launcher-exe-v2:<provider>:<full_path>"
};

struct ProviderTaskOutcome {
  std::vector<AppCandidate> records;
  ProviderDiagnostics diagnostics;
};

// One provider's scan on the provider pool under its budget. Always ends with an outcome: the
// scan's own, a "_task_join" one when the scan threw, or a "_timeout" one.
[[nodiscard]] asio::awaitable<ProviderTaskOutcome> run_provider_task(ScanEnvironment env, TableProvider provider,
                                                                     ScannerContext context);
[[nodiscard]] asio::awaitable<ProviderTaskOutcome> run_provider_task(ScanEnvironment env, SiblingProvider provider,
                                                                     ScannerContext context,
                                                                     std::vector<AppCandidate> records);

[[nodiscard]] asio::awaitable<ParallelScanResult> installed_apps_orchestrator(ScanEnvironment env,
                                                                              ScannerContext context,
                                                                              CatalogProviders providers);

// The task's result when it ends before the deadline, or when it is ready as the deadline
// passes; nothing otherwise (the task runs on).
template <class T>
[[nodiscard]] asio::awaitable<std::optional<runtime::TaskResult<T>>> join_until(const runtime::TaskHandle<T>& task,
                                                                                runtime::Deadline due) {
  auto first = co_await runtime::select(task.on_done(), std::move(due));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return task.try_join();
}

// Catalogue order: category rank ("game" 0, "user_installed" 1, anything else or none 2), then
// the Unicode lower-case name byte by byte, a proper prefix first. For a stable sort.
[[nodiscard]] bool installed_app_order(const contract::SplitTunnelApp& a, const contract::SplitTunnelApp& b);
void sort_in_catalog_order(std::vector<contract::SplitTunnelApp>& apps);

}  // namespace vexa::app::installed_apps
