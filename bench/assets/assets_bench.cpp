// The asset table's costs against what they are built from, measured in one run:
// - GetLargeScript: get_asset of a 1.5 MB script, against brotli-decoding its entry alone
//   (goal: within 1.2x);
// - ResolveAllKeys: looking up every key of a 1,000-entry table, against std::unordered_map
//   lookups of the same keys (goal: within 2x).
// Measure with an optimised build (-DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>

#include "libs/shell/assets.h"

namespace {

using vexa::shell::AssetTable;

std::vector<std::uint8_t> script_text(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"function ", "return ", "const ", "let ", "=>",    "{",
                                                "}",         "(",       ")",      ";",    "this.", "props",
                                                "state",     "value",   "null",   "0x1f", "\n"};
  std::mt19937 random(7);
  std::string text;
  while (text.size() < bytes) text += kWords[random() % std::size(kWords)];
  text.resize(bytes);
  return {text.begin(), text.end()};
}

const AssetTable& large_script_table() {
  static const AssetTable table = AssetTable::from_files(
      {{"/index.html", {'<', 'p', '>'}}, {"/_next/static/chunks/main.js", script_text(1'500'000)}}, 9);
  return table;
}

void BM_Assets_GetLargeScript(benchmark::State& state) {
  const AssetTable& table = large_script_table();
  for (auto _ : state) benchmark::DoNotOptimize(table.get("/_next/static/chunks/main.js"));
}
BENCHMARK(BM_Assets_GetLargeScript)->Unit(benchmark::kMillisecond);

void BM_Assets_DecodeLargeScriptEntry(benchmark::State& state) {
  const auto entry = *large_script_table().compressed("/_next/static/chunks/main.js");
  for (auto _ : state) benchmark::DoNotOptimize(vexa::shell::brotli_decompress(entry));
}
BENCHMARK(BM_Assets_DecodeLargeScriptEntry)->Unit(benchmark::kMillisecond);

std::vector<std::string> thousand_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i)
    keys.push_back(i % 3 == 0 ? "/_next/static/chunks/" + std::to_string(i * 104729 % 99991) + "-a1b2c3d4e5.js"
                              : "/settings/page-" + std::to_string(i) + ".html");
  return keys;
}

void BM_Assets_ResolveAllKeys(benchmark::State& state) {
  const auto keys = thousand_keys();
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& k : keys) files.push_back({k, {'x'}});
  const AssetTable table = AssetTable::from_files(files, 1);
  for (auto _ : state)
    for (const auto& k : keys) benchmark::DoNotOptimize(table.compressed(k));
}
BENCHMARK(BM_Assets_ResolveAllKeys);

void BM_Assets_UnorderedMapAllKeys(benchmark::State& state) {
  const auto keys = thousand_keys();
  std::unordered_map<std::string_view, std::size_t> map;
  for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
  for (auto _ : state)
    for (const auto& k : keys) benchmark::DoNotOptimize(map.find(std::string_view(k)));
}
BENCHMARK(BM_Assets_UnorderedMapAllKeys);

}  // namespace
