// The process-mask coordinator's release of every process at shutdown (`release_all`) over fake
// platform objects: the cost per record must stay flat from 256 records to 4,369 (the ledger's
// most under its 1 MiB budget), so no step of a pass copies the whole record map per record.
// Compare the "per_record" counters of the two sizes: the larger may cost at most 2x the smaller.
//
// The ledger store encodes each save as the service's store does, short of the database write (the
// test fakes copy the whole map instead); a coordinator is built and destroyed outside the timed
// region, so each pass times `release_all` alone.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio.hpp>

#include "service/vexa-service/src/process_masks/coordinator.h"
#include "service/vexa-service/tests/process_mask_fakes.h"

namespace {

using namespace vexa::service::process_masks;

// The service store's work for a save without its database: the whole ledger in its stored form.
class EncodingLedgerStore final : public LedgerStore {
 public:
  std::vector<std::uint8_t> bytes;
  std::expected<ProcessMaskRecordMap, std::string> load() override {
    return std::unexpected(std::string("not read by this benchmark"));
  }
  std::expected<void, std::string> save_and_flush(const ProcessMaskRecordMap& records) override {
    auto encoded = encode_process_mask_records(records);
    if (!encoded) return std::unexpected(encoded.error().text());
    bytes = std::move(*encoded);
    return {};
  }
};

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
  std::optional<CoordinatorState> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    auto [tx, rx] = vexa::runtime::make_channel<std::vector<std::uint8_t>>(16);
    s.emplace(
        std::move(tx),
        CoordinatorPlatform{std::make_shared<testing::FakeOpener>(), std::make_shared<testing::FakeIdentity>(),
                            std::make_shared<testing::FakeCpu>()},
        std::make_shared<vexa::runtime::ManualClock>(),
        [](std::function<std::expected<void, std::string>()> save)
            -> asio::awaitable<std::expected<std::expected<void, std::string>, std::string>> { co_return save(); });
    auto store = std::make_shared<EncodingLedgerStore>();
    s->ledger_store = store;
    s->startup_pending = false;
    s->records = records;
    state.ResumeTiming();
    asio::co_spawn(io, release_all(*s), asio::detached);
    io.restart();
    io.run();
    if (!s->records.empty()) state.SkipWithError("records left after release_all");
    if (store->bytes != std::vector<std::uint8_t>{0x02, 0x00}) state.SkipWithError("the ledger kept records");
  }
  s.reset();  // the timer stops with the loop
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessMasks_ReleaseAll)->Arg(256)->Arg(4369)->Unit(benchmark::kMillisecond);

}  // namespace
