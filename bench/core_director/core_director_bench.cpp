// Recommended profiles at scale.
// - Reading a 1 MiB catalogue with the strict reader (duplicate keys refused, every record checked)
//   next to nlohmann's plain parse of the same text: goal within 3 times, compared in the same run.
// - `get_recommended_profiles_batch` for 500 games next to the work it cannot avoid, normalising
//   the 500 texts and copying their profiles out of the store: goal within 2 times.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text/process_key.h"
#include "src/core_director/builtin_catalog.h"
#include "src/core_director/recommended_profiles.h"

namespace {

using namespace vexa;
using namespace vexa::app::core_director;

// A profile like the built-in one, under its own key and id.
std::string profile_text(std::size_t n) {
  auto catalog = nlohmann::ordered_json::parse(builtin_recommended_profile_catalog());
  auto profile = catalog["profiles"]["blackdesert64"];
  profile["id"] = fmt::format("profile-{}", n);
  profile["rules"].push_back({{"mask_kind", "affinity"},
                              {"match", {{"cpu_name_contains", {"ryzen", "core"}}}},
                              {"options", {{{"label", "CCD"}, {"strategies", {{{"topologies", {"CCD 1", "All"}}}}}}}}});
  return profile.dump();
}

std::string catalogue_of_at_least(std::size_t bytes) {
  std::string text = R"({"version":1,"profiles":{)";
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    if (n > 0) text += ',';
    text += fmt::format(R"("game{}":{})", n, profile_text(n));
  }
  text += "}}";
  return text;
}

const std::string& megabyte_catalogue() {
  static const std::string text = catalogue_of_at_least(1 << 20);
  return text;
}

void BM_CoreDirector_ReadCatalogueStrict(benchmark::State& state) {
  const auto& text = megabyte_catalogue();
  for (auto _ : state) {
    auto catalog = read_recommended_profile_catalog_text(text);
    if (!catalog) std::abort();
    benchmark::DoNotOptimize(catalog->profiles.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CoreDirector_ReadCatalogueStrict)->Unit(benchmark::kMillisecond);

void BM_CoreDirector_ParseCataloguePlain(benchmark::State& state) {
  const auto& text = megabyte_catalogue();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CoreDirector_ParseCataloguePlain)->Unit(benchmark::kMillisecond);

constexpr std::size_t kBatchGames = 500;

struct BatchFixture {
  app::RecommendedProfileStore store;
  std::vector<std::string> games;
  CpuFacts facts{"amd ryzen 7 7800x3d 8-core processor", 8, 16};
  std::vector<system::NamedCpuMask> masks{{"All", 0xFFFF}, {"CCD 1", 0xFF00}};

  BatchFixture() {
    std::string text = R"({"version":1,"profiles":{)";
    for (std::size_t n = 0; n < kBatchGames; ++n) {
      if (n > 0) text += ',';
      text += fmt::format(R"("game{}":{})", n, profile_text(n));
      games.push_back(fmt::format("C:\\Program Files\\Games\\Game{}.exe", n));
    }
    text += "}}";
    if (!load_recommended_profile_catalog(store, text)) std::abort();
  }
};

BatchFixture& batch_fixture() {
  static BatchFixture f;
  return f;
}

void BM_CoreDirector_RecommendedProfilesBatch(benchmark::State& state) {
  auto& f = batch_fixture();
  for (auto _ : state) {
    auto text = recommended_profiles_batch_text(f.store, f.games, f.facts, f.masks);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_CoreDirector_RecommendedProfilesBatch)->Unit(benchmark::kMicrosecond);

void BM_CoreDirector_NormaliseAndCopyProfiles(benchmark::State& state) {
  auto& f = batch_fixture();
  for (auto _ : state) {
    std::vector<GameProfile> copies;
    copies.reserve(f.games.size());
    for (const auto& game : f.games) {
      const std::string key = text::normalize_path_string(game);
      auto catalog = f.store.catalog.lock();
      auto it = catalog->profiles.find(key);
      if (it != catalog->profiles.end()) copies.push_back(it->second);
    }
    if (copies.size() != kBatchGames) std::abort();
    benchmark::DoNotOptimize(copies.data());
  }
}
BENCHMARK(BM_CoreDirector_NormaliseAndCopyProfiles)->Unit(benchmark::kMicrosecond);

}  // namespace
