// Recommended profiles at scale.
// - Reading a 1 MiB catalogue with the strict reader (duplicate keys refused, every record checked)
//   next to nlohmann's plain parse of the same text: goal within 3 times, compared in the same run.
// - `get_recommended_profiles_batch` for 500 games next to the work it cannot avoid, normalising
//   the 500 texts and copying their profiles out of the store: goal within 2 times.
// - `emit_core_director_update` for 65 boosted games of 20 processes each (entries built, sorted,
//   stored, rendered, emitted, the unchanged boost snapshot derived and compared) next to
//   rendering the same payload alone: goal within 2 times.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text/process_key.h"
#include "libs/json/writer.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/context/app_context.h"
#include "src/core_director/builtin_catalog.h"
#include "src/core_director/director.h"
#include "src/core_director/recommended_profiles.h"
#include "src/setup/area_contexts.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"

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

constexpr std::size_t kUpdateGames = 65;
constexpr std::size_t kProcessesPerGame = 20;

// A director whose every game runs boosted with all of its processes confirmed, on a headless shell
// without windows; the first update has sent the boost snapshot, so later ones only compare it.
struct UpdateFixture {
  std::filesystem::path root;
  std::unique_ptr<shell::Shell> shell;
  std::optional<app::StartupObjects> made;
  std::optional<runtime::Receiver<ipc::ClientMessage>> requests;
  std::shared_ptr<const app::core_director::CoreDirectorContext> context;
  std::optional<CoreDirector> director;
  std::vector<app::contract::GameBoostStatus> games;

  UpdateFixture() {
    root = std::filesystem::temp_directory_path() / fmt::format("vexa-director-bench-{}", std::random_device{}());
    std::filesystem::create_directories(root);
    auto created = shell::Shell::create(app::generate_context({}), shell::make_headless_backend({root, false}));
    if (!created) std::abort();
    shell = std::move(*created);
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(16);
    requests.emplace(std::move(rx));
    made.emplace(app::StartupObjects{
        .program = {},
        .plugins = {},
        .account = {},
        .managed = app::register_managed_state(*shell),
        .desktop = app::make_desktop_state(*shell),
        .router = app::register_desktop_state_after_router(*shell, tx,
                                                           std::make_shared<app::pipe_handler::ServiceRequests>()),
        .setup = {},
    });
    context = app::manage_core_director_context(*shell, *made);
    director.emplace(context, made->managed.core_director_update, runtime::CancellationToken());
    director->on_service_connection_changed(1, true);
    auto& s = director->state();
    for (std::uint32_t g = 0; g < kUpdateGames; ++g) {
      const std::string key = fmt::format("game{:02}", g);
      s.applied_profiles[key] = AppliedProfile{0x3, "3", BoostProfileSource::UserOverride, MaskKind::Affinity};
      s.game_display_names[key] = fmt::format("Game {}", g);
      for (std::uint32_t p = 0; p < kProcessesPerGame; ++p) {
        const std::uint32_t pid = 1000 + g * 100 + p;
        s.processes_by_game[key][pid] = ipc::ProcessMaskSnapshot{std::nullopt, 0x3};
        s.applied_boosts[pid] = AppliedBoost{key, pid};
        s.process_names[pid] = p == 0 ? key : fmt::format("helper{}.exe", p);
        if (p > 0) s.game_processes[pid] = key;
      }
    }
    director->emit_core_director_update();
    if (requests->drain().size() != 1) std::abort();
    games = director->build_game_entries({});
  }
  ~UpdateFixture() {
    director.reset();
    context.reset();
    requests.reset();
    made.reset();
    shell.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

UpdateFixture& update_fixture() {
  static UpdateFixture f;
  return f;
}

void BM_CoreDirector_EmitUpdate(benchmark::State& state) {
  auto& f = update_fixture();
  for (auto _ : state) f.director->emit_core_director_update();
  if (!f.requests->drain().empty()) std::abort();
}
BENCHMARK(BM_CoreDirector_EmitUpdate)->Unit(benchmark::kMicrosecond);

void BM_CoreDirector_SerialiseUpdatePayload(benchmark::State& state) {
  auto& f = update_fixture();
  for (auto _ : state) {
    json::Writer w;
    app::contract::write_core_director_update(w, f.games);
    benchmark::DoNotOptimize(w.text().data());
  }
}
BENCHMARK(BM_CoreDirector_SerialiseUpdatePayload)->Unit(benchmark::kMicrosecond);

}  // namespace
