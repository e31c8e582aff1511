// The process-mask coordinator's release of every process at shutdown (`release_all`) over fake
// platform objects: the cost per record must stay flat from 256 records to 4,369 (the ledger's
// most under its 1 MiB budget), so no step of a pass copies the whole record map per record.
// Compare the "per_record" counters of the two sizes: the larger may cost at most 2x the smaller.

#include <memory>

#include <benchmark/benchmark.h>
#include <asio.hpp>

#include "service/vexa-service/src/process_masks/coordinator.h"
#include "service/vexa-service/tests/process_mask_fakes.h"

namespace {

using namespace vexa::service::process_masks;

ProcessMaskRecordMap applied_records(std::uint32_t count) {
  ProcessMaskRecordMap records;
  for (std::uint32_t pid = 1; pid <= count; ++pid) {
    ProcessMaskRecord r;
    r.identity = ProcessIdentityKey{pid, "quake3", 1000};
    r.owner = owner::Desktop{1};
    r.desired = DesiredMask(vexa::system::Mask{MaskKind::Affinity, 0x3});
    r.applied = r.desired;
    r.phase = OperationPhase::Applied;
    r.generation = 1;
    records.emplace(pid, std::move(r));
  }
  return records;
}

void BM_ProcessMasks_ReleaseAll(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const auto records = applied_records(count);
  asio::io_context io;
  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = vexa::runtime::make_channel<std::vector<std::uint8_t>>(16);
    auto opener = std::make_shared<testing::FakeOpener>();
    CoordinatorState s(
        std::move(tx),
        CoordinatorPlatform{opener, std::make_shared<testing::FakeIdentity>(), std::make_shared<testing::FakeCpu>()},
        std::make_shared<vexa::runtime::ManualClock>(),
        [](std::function<std::expected<void, std::string>()> save)
            -> asio::awaitable<std::expected<std::expected<void, std::string>, std::string>> { co_return save(); });
    s.ledger_store = opener->store;
    s.startup_pending = false;
    s.records = records;
    state.ResumeTiming();
    asio::co_spawn(io, release_all(s), asio::detached);
    io.restart();
    io.run();
    if (!s.records.empty()) state.SkipWithError("records left after release_all");
  }
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessMasks_ReleaseAll)->Arg(256)->Arg(4369)->Unit(benchmark::kMillisecond);

}  // namespace
