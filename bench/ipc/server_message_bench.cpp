// The desktop's decode of a full system snapshot (`ServerMessage` 0 in its telemetry form with the
// static inventory and the details), and the service's encode of it: time per message and the peak
// of heap bytes one decode holds (counter `peak_heap_bytes`), next to the encoded size.
//
// The snapshot is what a gaming desktop reports: a 16-core, 32-thread CPU, two GPUs, four drives,
// three network adapters, 64-sample histories, 300 drivers and a few hundred event-log records.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/system_snapshot.h"
#include "common/ipc/server_message.h"

namespace {

// Heap accounting of this process: every operator new/delete passes through here.
std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_peak_bytes{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const auto live = g_live_bytes.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  auto peak = g_peak_bytes.load();
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {}
  return static_cast<char*>(p) + 16;
}
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(base)));
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace vexa::ipc::bench {
namespace {

using vexa::bench::full_snapshot;

void BM_DecodeFullSystemSnapshot(benchmark::State& state) {
  const auto bytes = encode_server_message_to_vec(full_snapshot()).value();
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto before = g_live_bytes.load();
    g_peak_bytes.store(before);
    auto message = decode_server_message(bytes);
    peak = std::max(peak, g_peak_bytes.load() - before);
    if (!message) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeFullSystemSnapshot);

void BM_EncodeFullSystemSnapshot(benchmark::State& state) {
  const auto message = full_snapshot();
  codec::ServerEncodeBuffer buffer;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode_server_message(buffer, message);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_EncodeFullSystemSnapshot);

}  // namespace
}  // namespace vexa::ipc::bench
