// The optimizer host's two hot paths, each against its own baseline in the same run:
//   - 100,000 progress values from a runner thread through `send_progress` into the outgoing
//     queue and out of it (BM_OptimizerHost_ForwardProgress) must cost at most 2x encoding and
//     queueing the same messages directly (BM_OptimizerHost_QueueProgressDirectly);
//   - `validate_verification_contract` of 256 expectations holding 1,024 checks
//     (BM_OptimizerHost_ValidateContract) at most 5x encoding that contract once
//     (BM_OptimizerHost_EncodeContract).

#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ipc/server_message.h"
#include "common/optimizer/catalogues.h"
#include "common/optimizer/progress.h"
#include "common/optimizer/tweaks.h"
#include "libs/codec/record.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/optimizer_host/reports.h"
#include "service/vexa-service/src/optimizer_host/validation.h"

namespace {

using namespace vexa;
using namespace vexa::service;

constexpr int kValues = 100'000;
constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";

// Takes every frame off the queue until the channel closes; returns how many.
asio::awaitable<int> drain_all(runtime::Receiver<OutboundFrame> frames) {
  int n = 0;
  while (co_await frames.recv()) ++n;
  co_return n;
}

void BM_OptimizerHost_ForwardProgress(benchmark::State& state) {
  runtime::Runtime rt{runtime::RuntimeOptions{"bench-forward", 2}};
  for (auto _ : state) {
    auto [out_tx, out_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
    auto [progress_tx, progress_rx] = runtime::make_channel<float>(100);
    auto reader = rt.spawn(drain_all(std::move(out_rx)));
    std::string run_id = "run";  // named: g++ 12 destroys a prvalue argument of a coroutine twice
    auto forwarder = rt.spawn(optimizer_host::send_progress(std::move(run_id), std::move(progress_rx),
                                                            std::move(out_tx), "optimizer_progress"));
    std::thread runner([tx = std::move(progress_tx)] {
      for (int i = 0; i < kValues; ++i) optimizer::send_increment_blocking(tx, 0.001F);
    });
    runner.join();
    (void)runtime::LocalSet().block_on(forwarder.join());
    auto got = runtime::LocalSet().block_on(reader.join());
    if (!got || *got != kValues) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  rt.shutdown();
}
BENCHMARK(BM_OptimizerHost_ForwardProgress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OptimizerHost_QueueProgressDirectly(benchmark::State& state) {
  runtime::Runtime rt{runtime::RuntimeOptions{"bench-direct", 2}};
  for (auto _ : state) {
    auto [out_tx, out_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
    auto reader = rt.spawn(drain_all(std::move(out_rx)));
    std::thread runner([tx = std::move(out_tx)] {
      runtime::LocalSet local;
      (void)local.block_on([&]() -> asio::awaitable<void> {
        for (int i = 0; i < kValues; ++i) {
          ipc::ServerMessage message{
              ipc::server::RestrictedActionUpdate{.run_id = "run",
                                                  .event = ipc::RestrictedActionEvent{ipc::action_event::Progress{
                                                      .progress_event = "optimizer_progress", .increment = 0.001F}}}};
          auto frame = ipc::encode_server_message_to_vec(message);
          (void)co_await tx.send(std::move(*frame));
        }
      }());
    });
    runner.join();
    auto got = runtime::LocalSet().block_on(reader.join());
    if (!got || *got != kValues) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  rt.shutdown();
}
BENCHMARK(BM_OptimizerHost_QueueProgressDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// 256 expectations, 1,024 checks: 240 catalogued services and 16 Hibernation tweaks of 49 checks
// (each a planned check; the tweaks differ by how many "off" checks lead).
std::vector<ipc::VerificationExpectation> large_contract() {
  std::vector<ipc::VerificationExpectation> out;
  std::set<std::string> used;
  for (const auto& entry : optimizer::service_catalogue()) {
    std::string name(entry.key);
    if (name.ends_with("_*")) name.resize(name.size() - 2);
    if (out.size() < 240 && used.insert(name).second)
      out.push_back(ipc::expectation::Service{name, ipc::OptimizerServiceStartupType::Manual});
  }
  auto first = [](bool on) {
    auto e = optimizer::plan_tweak_expectation({.tweak = ipc::OptimizerTweak::Hibernation, .enabled = on}, kSid);
    return std::get<ipc::expectation::Tweak>(e).checks.at(0);
  };
  const auto on = first(true);
  const auto off = first(false);
  for (int i = 0; i < 16; ++i) {
    std::vector<ipc::VerificationCheck> checks(49, on);
    for (int j = 0; j < i; ++j) checks[static_cast<std::size_t>(j)] = off;
    out.push_back(ipc::expectation::Tweak{ipc::OptimizerTweak::Hibernation, std::move(checks)});
  }
  return out;
}

void BM_OptimizerHost_ValidateContract(benchmark::State& state) {
  const auto contract = large_contract();
  if (!optimizer_host::validate_verification_contract(contract, kSid)) state.SkipWithError("contract refused");
  for (auto _ : state) benchmark::DoNotOptimize(optimizer_host::validate_verification_contract(contract, kSid));
}
BENCHMARK(BM_OptimizerHost_ValidateContract)->Unit(benchmark::kMicrosecond);

void BM_OptimizerHost_EncodeContract(benchmark::State& state) {
  const ipc::VerificationContract contract{large_contract()};
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_to_vec(contract));
}
BENCHMARK(BM_OptimizerHost_EncodeContract)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
