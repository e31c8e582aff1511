// BM_OptimizerReport_Persist: persist_verified_optimizer_report for a completed run of 1024
// observations (256 applied services that form the contract, 768 failed tasks that only the report
// lists) into the shell's "optimizer_reports" store, held in memory, already holding 20 reports.
// BM_OptimizerReport_SerializeOnce: rendering that run's report and its contract once, the
// yardstick (the goal: persisting within 3x of it).
// BM_OptimizerReport_BuildOnly and BM_OptimizerReport_CopyHistory: two parts of persisting, the
// report's value built and a copy of a 20-report history.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "libs/json/writer.h"
#include "libs/shell/plugins/store_sync.h"
#include "src/contract/verification_contract.h"
#include "src/optimizer/report.h"

namespace {

using namespace vexa;
using namespace vexa::app;

ipc::OptimizerVerifiedRunOutcome run_of_1024() {
  ipc::run_outcome::Completed completed;
  for (int i = 0; i < 256; ++i)
    completed.observations.push_back(
        {ipc::expectation::Service{"Service" + std::to_string(i), ipc::OptimizerServiceStartupType::Disabled},
         ipc::OptimizerScanStatus::Applied,
         {}});
  for (int i = 0; i < 768; ++i)
    completed.observations.push_back(
        {ipc::expectation::Task{"\\Microsoft\\Windows\\Task" + std::to_string(i), false},
         ipc::OptimizerScanStatus::Failed,
         {ipc::diagnostic::Mismatch{ipc::check::Task{"\\Microsoft\\Windows\\Task" + std::to_string(i), false},
                                    ipc::actual::Task{true}}}});
  for (int i = 0; i < 40; ++i) completed.runtime_results.debloat_results.push_back("Microsoft.App" + std::to_string(i));
  return completed;
}

optimizer::ReportContext context_for(FrontendStores& stores, std::mutex& lock) {
  return {&stores, &lock, [](std::string) {}, [] { return std::chrono::system_clock::now(); },
          [] { return std::string("3f0c1c0e-7d55-4b8e-9a53-0f2f4c2d1a11"); }};
}

void BM_OptimizerReport_Persist(benchmark::State& state) {
  const auto outcome = run_of_1024();
  // The shell's stores without a folder: kept in memory, never written.
  const auto stores = make_frontend_stores(std::make_shared<shell::StoreSync>(shell::StoreSyncOptions{}), nullptr);
  std::mutex lock;
  const auto context = context_for(*stores, lock);
  for (int i = 0; i < 20; ++i) (void)optimizer::persist_verified_optimizer_report(context, "S-1-5-21-1", outcome, 12.5);
  for (auto _ : state) {
    auto done = optimizer::persist_verified_optimizer_report(context, "S-1-5-21-1", outcome, 12.5);
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_OptimizerReport_Persist)->Unit(benchmark::kMicrosecond);

void BM_OptimizerReport_SerializeOnce(benchmark::State& state) {
  const auto outcome = run_of_1024();
  const auto& completed = std::get<ipc::run_outcome::Completed>(outcome);
  const json::Value report = optimizer::build_optimizer_report(
      {"S-1-5-21-1", &outcome, 12.5, "3f0c1c0e-7d55-4b8e-9a53-0f2f4c2d1a11", "2025-03-01T18:05:09.042Z"});
  const ipc::VerificationContract contract{optimizer::build_verification_contract(completed.observations)};
  for (auto _ : state) {
    json::Writer w;
    w.value(report);
    contract::write_verification_contract(w, contract);
    benchmark::DoNotOptimize(w.text());
  }
}
BENCHMARK(BM_OptimizerReport_SerializeOnce)->Unit(benchmark::kMicrosecond);

void BM_OptimizerReport_BuildOnly(benchmark::State& state) {
  const auto run = run_of_1024();
  for (auto _ : state) {
    auto report = vexa::app::optimizer::build_optimizer_report(
        {"S-1-5-21-1", &run, 12.5, "3f0c1c0e-7d55-4b8e-9a53-0f2f4c2d1a11", "2025-03-01T18:05:09.042Z"});
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_OptimizerReport_BuildOnly)->Unit(benchmark::kMicrosecond);
void BM_OptimizerReport_CopyHistory(benchmark::State& state) {
  const auto run = run_of_1024();
  const auto report = vexa::app::optimizer::build_optimizer_report(
      {"S-1-5-21-1", &run, 12.5, "3f0c1c0e-7d55-4b8e-9a53-0f2f4c2d1a11", "2025-03-01T18:05:09.042Z"});
  vexa::json::Value history = vexa::json::Value::array();
  for (int i = 0; i < 20; ++i) history.push_back(report);
  for (auto _ : state) {
    vexa::json::Value copy = history;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_OptimizerReport_CopyHistory)->Unit(benchmark::kMicrosecond);
}  // namespace
