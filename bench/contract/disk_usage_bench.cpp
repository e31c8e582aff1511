// A disk-usage scan of 200,000 folders and 1,000 files, the size of a full system drive:
// - writing it with the contract's writer next to nlohmann's `ordered_json` dumping the same tree:
//   goal within 2 times, compared in the same run;
// - reading it back with the strict reader (duplicate keys refused, every record checked) next to
//   nlohmann's plain parse of the same text: goal within 2 times.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "libs/json/writer.h"
#include "src/contract/disk_usage_records.h"

namespace {

using namespace vexa;
using namespace vexa::app::contract;

constexpr std::size_t kFolders = 200'000;
constexpr std::size_t kFiles = 1'000;

const DiskUsageScan& big_scan() {
  static const DiskUsageScan scan = [] {
    DiskUsageScan s;
    s.id = "5b7c4a0e-8f3e-4c4e-9a51-0d9b3f1e2a77";
    s.root = "C:\\";
    s.volume_total_bytes = 2'000'000'000'000;
    s.folders.reserve(kFolders);
    s.folders.push_back({std::nullopt, "C:", 1'500'000'000'000, 4096, std::nullopt, std::nullopt});
    for (std::size_t i = 1; i < kFolders; ++i) {
      const auto category = static_cast<DiskUsageCategory>(i % 7);
      s.folders.push_back({static_cast<std::uint32_t>(i / 8), fmt::format("folder {}", i), i * 123'457, i * 4096,
                           i % 3 == 0 ? std::optional(category) : std::nullopt,
                           i % 2 == 0 ? std::optional<std::uint64_t>(i * 100'000) : std::nullopt});
    }
    for (std::size_t i = 0; i < kFiles; ++i)
      s.largest_files.push_back({fmt::format("C:\\Games\\Game {}\\data\\archive {}.pak", i % 40, i),
                                 10'000'000'000 - i * 1'000, static_cast<DiskUsageCategory>(i % 7)});
    for (std::size_t i = 0; i < 7; ++i) s.categories.push_back({static_cast<DiskUsageCategory>(i), i * 1'000'000});
    s.previous_scan_at_ms = 1'797'000'000'000;
    return s;
  }();
  return scan;
}

const std::string& big_scan_text() {
  static const std::string text = [] {
    json::Writer w;
    write_disk_usage_scan(w, big_scan());
    return std::move(w).take();
  }();
  return text;
}

// The same tree as nlohmann's ordered value, built once outside the timing.
const nlohmann::ordered_json& big_scan_value() {
  static const nlohmann::ordered_json value = nlohmann::ordered_json::parse(big_scan_text());
  return value;
}

void BM_Contract_WriteDiskUsageScan(benchmark::State& state) {
  const auto& scan = big_scan();
  for (auto _ : state) {
    json::Writer w;
    write_disk_usage_scan(w, scan);
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_scan_text().size()));
}
BENCHMARK(BM_Contract_WriteDiskUsageScan)->Unit(benchmark::kMillisecond);

void BM_Contract_DumpDiskUsageScanOrderedJson(benchmark::State& state) {
  const auto& value = big_scan_value();
  for (auto _ : state) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_scan_text().size()));
}
BENCHMARK(BM_Contract_DumpDiskUsageScanOrderedJson)->Unit(benchmark::kMillisecond);

void BM_Contract_ReadDiskUsageScan(benchmark::State& state) {
  const auto& text = big_scan_text();
  for (auto _ : state) {
    auto scan = read_disk_usage_scan_text(text);
    if (!scan || scan->folders.size() != kFolders) std::abort();
    benchmark::DoNotOptimize(scan->folders.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Contract_ReadDiskUsageScan)->Unit(benchmark::kMillisecond);

void BM_Contract_ParseDiskUsageScanPlain(benchmark::State& state) {
  const auto& text = big_scan_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Contract_ParseDiskUsageScanPlain)->Unit(benchmark::kMillisecond);

}  // namespace
