// Background isolation's plan (`compute_isolation_plan`) over a busy machine: 5,000 processes, 400
// services on 150 service hosts, one game, a fake platform. Its goal is relative: one plan must
// cost at most 3x one pass that only brings every process key of the same snapshot into key form
// (BM_IsolationPlan_NormaliseKeys), so no step of the plan scans a list per process. Compare the
// two times of the same run.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "service/vexa-service/src/background_control/isolation/plan.h"
#include "service/vexa-service/src/text/process_key.h"
#include "service/vexa-service/tests/isolation_fakes.h"

namespace {

using namespace vexa::service::background_control::isolation;
using vexa::service::background_control::isolation::testing::FakeIsolationPlatform;

constexpr std::uint32_t kProcesses = 5000;
constexpr std::uint32_t kServices = 400;
constexpr std::uint32_t kServiceHosts = 150;
constexpr std::uint32_t kGamePid = 4;

struct Machine {
  FakeIsolationPlatform platform;
  IsolationPolicyInput input;
  vexa::service::process_monitor::ProcessInventory snapshot;
};

Machine busy_machine() {
  static const char* const kNames[] = {"chrome", "discord", "spotify", "explorer", "notepad", "code", "msedge"};
  Machine m;
  m.platform.layouts = {{"CCD 0", testing::ids_of_processors(0, 7)}, {"CCD 1", testing::ids_of_processors(8, 15)}};
  m.platform.placements[kGamePid] = placement::CpuSets{testing::ids_of_processors(0, 7)};
  std::vector<vexa::service::process_monitor::InventoryEntry> entries;
  entries.push_back(testing::observed(kGamePid, "quake3"));
  for (std::uint32_t pid = 100; entries.size() < kProcesses; ++pid) {
    const bool host = pid < 100 + kServiceHosts;
    const std::string key =
        host ? "svchost" : std::string(kNames[pid % std::size(kNames)]) + (pid % 3 == 0 ? "" : std::to_string(pid));
    entries.push_back(testing::observed(pid, key, pid % 2 == 0 ? std::optional<std::uint64_t>(pid) : std::nullopt));
  }
  m.snapshot = testing::inventory(std::move(entries));
  std::vector<vexa::platform::ServiceProcessEntry> services;
  static const char* const kServiceNames[] = {"WSearch", "DiagTrack", "Themes", "MapsBroker", "Audiosrv", "TrkWks"};
  for (std::uint32_t i = 0; i < kServices; ++i) {
    services.push_back({std::string(kServiceNames[i % std::size(kServiceNames)]) + (i < 6 ? "" : std::to_string(i)),
                        vexa::platform::svc::kRunning, 100 + i % kServiceHosts});
  }
  m.platform.services = std::move(services);
  m.input.preset = BackgroundIsolationPreset::Extreme;
  m.input.running_games = {testing::game(kGamePid, "quake3")};
  m.input.tracked_process_keys = {"quake3", "obs64"};
  return m;
}

void BM_IsolationPlan_Compute(benchmark::State& state) {
  const Machine m = busy_machine();
  for (auto _ : state) {
    auto plan = compute_isolation_plan(m.platform, m.input, m.snapshot);
    if (!plan || plan->targets.empty()) state.SkipWithError("no plan");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_IsolationPlan_Compute)->Unit(benchmark::kMicrosecond);

void BM_IsolationPlan_NormaliseKeys(benchmark::State& state) {
  const Machine m = busy_machine();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& entry : *m.snapshot) {
      const auto& observed = std::get<vexa::service::process_monitor::Observation>(entry);
      total += vexa::service::text::normalize_path_string(observed.identity.key).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_IsolationPlan_NormaliseKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
