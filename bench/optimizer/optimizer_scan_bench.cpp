// The drift scan of a registry contract: 1,024 DWORD checks in one tweak expectation, against the
// host's registry. Its goal is relative: the scan must cost at most 2x 1,024 plain value reads (open
// the key, read the value) through the same platform registry (BM_OptimizerScan_PlainReads), so the
// scan adds no per-check work beyond the read itself. Compare the two times of the same run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/optimizer/scan.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/registry_store.h"

namespace {

using namespace vexa;

constexpr int kChecks = 1024;
constexpr int kKeys = 32;  // 32 values per key

std::string key_of(int i) { return fmt::format(R"(SOFTWARE\VEXA\Bench\Key{})", i % kKeys); }
std::string value_of(int i) { return fmt::format("Value{}", i); }

struct Machine {
  std::filesystem::path root;
  std::unique_ptr<platform::host::HostRegistry> registry;
  std::unique_ptr<platform::ServiceControlManager> scm;
  std::unique_ptr<platform::TaskScheduler> tasks;
  std::vector<ipc::VerificationExpectation> contract;

  Machine() {
    root = std::filesystem::temp_directory_path() / fmt::format("vexa-scan-bench-{}", std::random_device{}());
    std::filesystem::create_directories(root);
    (void)platform::host::prepare_host_root(root);
    registry = std::move(*platform::host::HostRegistry::open(root));
    scm = platform::host::make_service_control_manager(root);
    tasks = platform::host::make_task_scheduler(root);
    ipc::expectation::Tweak tweak{ipc::OptimizerTweak::InputLagOptimizations, {}};
    for (int i = 0; i < kChecks; ++i) {
      auto key = registry->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                      key_of(i), platform::reg::kKeyAllAccess);
      (void)registry->set_value(key->key, value_of(i), platform::RegistryValue::dword(i));
      tweak.checks.emplace_back(ipc::check::Registry{
          {ipc::RegistryHive::LocalMachine, key_of(i), value_of(i)},
          ipc::expected_value::Present{ipc::registry_value::Dword{static_cast<std::uint32_t>(i)}}});
    }
    contract.emplace_back(std::move(tweak));
  }
  ~Machine() {
    registry.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

void BM_OptimizerScan_RegistryContract(benchmark::State& state) {
  auto& m = machine();
  const optimizer::ScanFacilities facilities{*m.registry, *m.scm, *m.tasks, {}};
  for (auto _ : state) {
    auto observations = optimizer::run_optimizer_scan(facilities, m.contract);
    if (observations[0].status != ipc::OptimizerScanStatus::Applied) state.SkipWithError("contract did not hold");
    benchmark::DoNotOptimize(observations);
  }
}
BENCHMARK(BM_OptimizerScan_RegistryContract)->Unit(benchmark::kMillisecond);

void BM_OptimizerScan_PlainReads(benchmark::State& state) {
  auto& m = machine();
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (auto _ : state) {
    for (int i = 0; i < kChecks; ++i) {
      auto key = m.registry->open_key(hklm, key_of(i), platform::reg::kKeyRead);
      auto value = m.registry->query_value(*key, value_of(i));
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_OptimizerScan_PlainReads)->Unit(benchmark::kMillisecond);

}  // namespace
