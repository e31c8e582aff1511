#include "src/installed_apps/orchestrator.h"

#include <algorithm>
#include <variant>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/unicode_lower.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/scanners/sibling.h"

namespace vexa::app::installed_apps {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  const auto elapsed = to > from ? to - from : Clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

int category_rank(const contract::SplitTunnelApp& app) {
  if (app.category == "game") return 0;
  if (app.category == "user_installed") return 1;
  return 2;
}

// The provider task around a blocking scan: whichever comes first, the scan's end or the budget.
template <class Scan>
asio::awaitable<ProviderTaskOutcome> provider_task(ScanEnvironment env, std::string_view name, bool is_core,
                                                   std::chrono::seconds budget, Scan scan) {
  const auto start = env.clock->now();
  auto job = env.provider_pool->spawn(std::move(scan));
  auto due = env.clock->deadline(start + budget);
  auto ended = co_await join_until(job, std::move(due));
  if (!ended) {
    log::warn(kOrchestratorTarget, "{} scan exceeded its {} budget; provider marked partial", name,
              duration_debug_text(budget));
    const auto elapsed = env.clock->now() > start ? env.clock->now() - start : Clock::duration::zero();
    co_return ProviderTaskOutcome{{}, provider_timeout_diagnostics(name, budget, elapsed)};
  }
  if (!*ended) {
    if (is_core)
      log::error(kOrchestratorTarget, "{} scan task failed: {}", name, ended->error().text);
    else
      log::warn(kOrchestratorTarget, "{} scan task failed: {}", name, ended->error().text);
    co_return ProviderTaskOutcome{{}, join_provider_task(name, ended->error().text, is_core)};
  }
  co_return ProviderTaskOutcome{std::move((*ended)->candidates), std::move((*ended)->summary)};
}

struct ProviderRun {
  ProviderTaskOutcome outcome;
  std::string_view name;
  bool gated = false;
  ProviderClass provider_class = 255;
};

ProviderRun collect(runtime::TaskResult<ProviderTaskOutcome> joined, std::string_view name, bool is_core, bool is_gated,
                    ProviderClass provider_class) {
  ProviderRun run{{}, name, is_gated, provider_class};
  if (joined) {
    run.outcome = std::move(*joined);
  } else {
    run.outcome.diagnostics = join_provider_task(name, joined.error().text, is_core);
  }
  if (run.outcome.diagnostics.status == ProviderStatus::Failed && !is_core) {
    run.outcome.diagnostics.status = ProviderStatus::Partial;
    log::warn(kOrchestratorTarget, "{} scan failed; clamping the non-core provider to partial", name);
  }
  return run;
}

std::optional<contract::SplitTunnelApp> resolve(platform::FileSystem& files, AppCandidate&& candidate) {
  if (auto* app = std::get_if<AppFind>(&candidate)) return std::move(app->app);
  if (auto* shortcut = std::get_if<ShortcutFind>(&candidate))
    return app_from_named_path(files, std::move(shortcut->name), shortcut->target);
  auto& exe = std::get<ExecutableFind>(candidate);
  if (!files.metadata(exe.path)) return std::nullopt;
  contract::SplitTunnelApp app;
  app.name = file_stem_text(exe.path).value_or("Unknown");
  app.full_path = exe.path.text();
  app.category = std::string(app_kind_category(classify_app_kind(app.full_path, exe.user_scope, app.name)));
  return app;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const CatalogProviders& CatalogProviders::standard() {
  static const CatalogProviders providers{
      std::vector<TableProvider>(table_providers().begin(), table_providers().end()),
      {SiblingProvider{20s, "sibling", &sibling_scan, 0, 1, 4}}};
  return providers;
}

asio::awaitable<ProviderTaskOutcome> run_provider_task(ScanEnvironment env, TableProvider provider,
                                                       ScannerContext context) {
  auto scan = [platform = env.platform, fn = provider.scan, context = std::move(context)] {
    return fn(platform, context);
  };
  co_return co_await provider_task(std::move(env), provider.name, provider.is_core != 0, provider.budget,
                                   std::move(scan));
}

asio::awaitable<ProviderTaskOutcome> run_provider_task(ScanEnvironment env, SiblingProvider provider,
                                                       ScannerContext context, std::vector<AppCandidate> records) {
  auto scan = [platform = env.platform, fn = provider.scan, context = std::move(context),
               records = std::move(records)] { return fn(platform, context, records); };
  co_return co_await provider_task(std::move(env), provider.name, provider.is_core != 0, provider.budget,
                                   std::move(scan));
}

asio::awaitable<ParallelScanResult> installed_apps_orchestrator(ScanEnvironment env, ScannerContext context,
                                                                CatalogProviders providers) {
  const auto start = env.clock->now();
  log::debug(kOrchestratorTarget, "Scanner context includes {} fixed drive roots", context.fixed_drives.size());

  std::vector<runtime::TaskHandle<ProviderTaskOutcome>> tasks;
  tasks.reserve(providers.table.size());
  for (const auto& provider : providers.table)
    tasks.push_back(runtime::spawn(env.executor, run_provider_task(env, provider, context)));

  std::vector<ProviderRun> runs;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& p = providers.table[i];
    runs.push_back(collect(co_await tasks[i].join(), p.name, p.is_core != 0, p.is_gated != 0, p.provider_class));
  }

  ParallelScanResult result;
  for (const auto& run : runs) {
    if (run.name != "ubisoft" && run.name != "ea") continue;
    for (const auto& record : run.outcome.records)
      if (const auto* app = std::get_if<AppFind>(&record))
        result.launcher_exe_keys.insert(std::string(kLauncherKeyPrefix) + std::string(run.name) + ":" +
                                        app->app.full_path);
  }

  std::vector<AppCandidate> first_phase;
  for (const auto& run : runs)
    first_phase.insert(first_phase.end(), run.outcome.records.begin(), run.outcome.records.end());
  for (const auto& sibling : providers.siblings) {
    auto task = runtime::spawn(env.executor, run_provider_task(env, sibling, context, first_phase));
    runs.push_back(collect(co_await task.join(), sibling.name, sibling.is_core != 0, sibling.is_gated != 0,
                           sibling.provider_class));
  }

  bool any_gated = false, all_gated_failed = true;
  for (const auto& run : runs) {
    if (!run.gated) continue;
    any_gated = true;
    if (run.outcome.diagnostics.status != ProviderStatus::Partial || run.outcome.diagnostics.records_accepted != 0)
      all_gated_failed = false;
  }
  if (any_gated && all_gated_failed)
    log::warn(kOrchestratorTarget, "all gated scanner providers failed without accepting an app");

  std::stable_sort(runs.begin(), runs.end(), [](const ProviderRun& a, const ProviderRun& b) {
    if (a.provider_class != b.provider_class) return a.provider_class < b.provider_class;
    return a.name < b.name;
  });

  platform::FileSystem& files = *env.platform.files;
  std::vector<contract::SplitTunnelApp> resolved;
  for (auto& run : runs)
    for (auto& record : run.outcome.records)
      if (auto app = resolve(files, std::move(record))) resolved.push_back(std::move(*app));

  std::unordered_set<std::string> seen;
  std::uint64_t fallbacks = 0;
  for (auto& app : resolved) {
    auto key = canonical_path_key(files, platform::WinPath(app.full_path));
    if (key.fell_back) ++fallbacks;
    if (!seen.insert(std::move(key.key)).second) {
      ++result.diagnostics.merge_duplicates_dropped;
      continue;
    }
    result.apps.push_back(std::move(app));
  }

  consolidate_black_desert_entries(files, result.apps, env.extract_icon);
  std::erase_if(result.apps, [](const contract::SplitTunnelApp& app) {
    return ends_with(unicode_lower(app.full_path), "vexa_service.exe");
  });
  sort_in_catalog_order(result.apps);

  const double duration_ms = ms_between(start, env.clock->now());
  if (fallbacks != 0)
    log::warn(kOrchestratorTarget, "Parallel enumeration used {} canonicalization fallback(s)", fallbacks);
  log::info(kOrchestratorTarget,
            "Parallel enumeration completed: {} apps total in {:.1f}ms (merge_duplicates_dropped={})",
            result.apps.size(), duration_ms, result.diagnostics.merge_duplicates_dropped);

  for (auto& run : runs) result.diagnostics.providers.push_back(std::move(run.outcome.diagnostics));
  result.diagnostics.total_duration_ms = duration_ms;
  result.diagnostics.cache_state = CacheState::FreshScan;
  co_return result;
}

bool installed_app_order(const contract::SplitTunnelApp& a, const contract::SplitTunnelApp& b) {
  const int ra = category_rank(a), rb = category_rank(b);
  if (ra != rb) return ra < rb;
  return unicode_lower(a.name) < unicode_lower(b.name);
}

void sort_in_catalog_order(std::vector<contract::SplitTunnelApp>& apps) {
  std::stable_sort(apps.begin(), apps.end(), installed_app_order);
}

}  // namespace vexa::app::installed_apps
