// A ping run's results written into a server list of 10,000 groups (2,000 entries of 5), on a
// headless shell with a signed-in session and an idle VPN:
//   BM_PingIngest_EveryTimeChanged  `ingest_ping_results` with a new time for every group: the
//                                   look-ups, the writes, the list's copy and `server_list_updated`
//                                   (the list's index is made once, by the first call)
//   BM_PingIngest_NothingChanged    the same with the times the list already holds (no announcement)
//   BM_PingIngest_IndexOnly         building the (entry id, group id) index of the list alone
// The goal: the ingestion within 2x of building its index, in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/vpn_servers/server_list_fixture.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/auth/session.h"
#include "src/context/app_context.h"
#include "src/vpn/ping_run.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace {

using namespace vexa;
using namespace vexa::app;
using namespace vexa::app::vpn;

constexpr std::uint32_t kEntries = 2000;
constexpr std::uint32_t kGroupsPerEntry = 5;

// One result per group, every time `base` plus a spread.
std::vector<PingResult> results_for(const std::vector<ServerEntry>& entries, std::uint64_t base) {
  std::vector<PingResult> results;
  for (const auto& entry : entries)
    for (const auto& group : entry.groups)
      results.push_back(PingResult{entry.id, group.id, group.ping_ip, base + group.id % 90, PingOutcome::Success});
  return results;
}

struct Fixture {
  std::filesystem::path root;
  std::unique_ptr<shell::Shell> shell;
  std::shared_ptr<VpnContext> vpn;
  PingSessionKey key;
  PingRunRecord run;
  std::vector<PingResult> first, second;
  bool flip = false;  // which of the two the list holds after the last call

  Fixture() {
    root = std::filesystem::temp_directory_path() / fmt::format("vexa-ping-ingest-bench-{}", std::random_device{}());
    std::filesystem::create_directories(root);
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root, false}));
    if (!created) std::abort();
    shell = std::move(*created);
    auto auth = std::make_shared<auth::SharedAuthState>();
    auth->state.emplace();
    auth->state->sub = "bench-subject";
    auth->state->generation = 1;
    auto generation = std::make_shared<auth::AuthSessionGeneration>();
    generation->value.store(1);
    auto cache = std::make_shared<ServerListCache>();
    cache->entries = bench::make_server_list(kEntries, kGroupsPerEntry);
    vpn = std::make_shared<VpnContext>(VpnContext{.shell = *shell,
                                                  .auth_lock = std::make_shared<auth::AuthSessionLock>(),
                                                  .auth_state = auth,
                                                  .auth_generation = generation,
                                                  .state = std::make_shared<VpnStateSlot>(),
                                                  .server_list = cache,
                                                  .ping_run = std::make_shared<VpnPingRunState>()});
    first = results_for(cache->entries, 20);
    second = results_for(cache->entries, 21);
    auto session = ping_session_key(*vpn);
    if (!session) std::abort();
    key = *session;
    run = PingRunRecord{1, 0, 0};
  }
  ~Fixture() {
    vpn.reset();
    shell.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Run on this thread: the figure is the ingestion's work, not a hand-over between threads.
  IngestOutcome ingest(const std::vector<PingResult>& results) {
    IngestOutcome outcome;
    context.restart();
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { outcome = co_await ingest_ping_results(*vpn, run, key, results); },
        asio::detached);
    context.run();
    return outcome;
  }
  asio::io_context context;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

constexpr std::uint64_t kGroups = std::uint64_t{kEntries} * kGroupsPerEntry;

void BM_PingIngest_EveryTimeChanged(benchmark::State& state) {
  auto& f = fixture();
  // Each call gives every group the other of two times than the list holds.
  auto next = [&f] {
    f.flip = !f.flip;
    return f.ingest(f.flip ? f.second : f.first);
  };
  if (next() != IngestOutcome{true, kGroups, 0}) state.SkipWithError("the results were not written");
  for (auto _ : state) {
    if (next().updated != kGroups) state.SkipWithError("not every group was updated");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGroups));
}
BENCHMARK(BM_PingIngest_EveryTimeChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PingIngest_NothingChanged(benchmark::State& state) {
  auto& f = fixture();
  (void)f.ingest(f.first);
  for (auto _ : state) {
    const auto outcome = f.ingest(f.first);
    if (outcome != IngestOutcome{true, 0, 0}) state.SkipWithError("an unchanged time counted as updated");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGroups));
}
BENCHMARK(BM_PingIngest_NothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PingIngest_IndexOnly(benchmark::State& state) {
  auto& f = fixture();
  const auto& cache = f.vpn->server_list;
  for (auto _ : state) {
    auto group_by_ids = index_server_groups(cache->entries);
    if (group_by_ids.size() != kGroups) state.SkipWithError("the index lost a group");
    benchmark::DoNotOptimize(group_by_ids);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGroups));
}
BENCHMARK(BM_PingIngest_IndexOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
