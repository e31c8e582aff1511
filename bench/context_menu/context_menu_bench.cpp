// The context-menu listing against reading the same registry directly: 2,000 verbs spread over
// the three menu locations of the user's and the machine's classes, a third of them submenus of
// two commands each, then
//   BM_ContextMenu_Listing       the listing's scan as `get_context_menu_entries` runs it
//   BM_ContextMenu_DirectReads   every key of the same trees enumerated and every value read
//                                through the registry facility
// The goal: the listing within 3x of the direct reads in the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "src/context_menu/context_menu_scan.h"

namespace {

using namespace vexa;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace reg = platform::reg;

constexpr int kVerbs = 2000;
constexpr const char* kLocations[] = {"*\\shell", "Directory\\shell", "Directory\\Background\\shell"};

struct Fixture {
  std::filesystem::path root;
  platform::Platform p;

  Fixture() {
    root = std::filesystem::temp_directory_path() / "vexa-context-menu-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    p = platform::host::make_platform(root);
    (void)key(PredefinedKey::LocalMachine, std::string(app::context_menu::kCommandStorePath));
    for (int i = 0; i < kVerbs; ++i) {
      const auto scope = i % 2 == 0 ? PredefinedKey::CurrentUser : PredefinedKey::LocalMachine;
      const std::string verb = fmt::format("Software\\Classes\\{}\\Verb{:04}", kLocations[i % 3], i);
      set(scope, verb, "MUIVerb", RegistryValue::string(fmt::format("Verb {}", i)));
      set(scope, verb, "Icon", RegistryValue::string("C:\\Tools\\missing.exe,0"));
      if (i % 3 == 1) {
        set(scope, verb, "SubCommands", RegistryValue::string(""));
        for (int child = 0; child < 2; ++child) {
          const std::string c = fmt::format("{}\\shell\\Child{}", verb, child);
          set(scope, c, "MUIVerb", RegistryValue::string(fmt::format("Child {}", child)));
          set(scope, c + "\\command", "", RegistryValue::string("tool.exe \"%1\""));
        }
      } else {
        set(scope, verb + "\\command", "", RegistryValue::string(fmt::format("tool{}.exe \"%1\"", i)));
      }
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  RegistryKey key(PredefinedKey root_key, const std::string& path) {
    return std::move(p.registry->create_key(RegistryKey::predefined(root_key), path, reg::kKeyAllAccess)->key);
  }
  void set(PredefinedKey root_key, const std::string& path, std::string_view name, const RegistryValue& v) {
    (void)p.registry->set_value(key(root_key, path), name, v);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every subkey enumerated and opened, every value enumerated and read, depth first.
std::size_t read_tree(platform::Registry& registry, const RegistryKey& key) {
  std::size_t read = 0;
  for (std::uint32_t i = 0;; ++i) {
    auto value = registry.enum_value(key, i);
    if (!value) break;
    if (registry.query_value(key, value->name)) ++read;
  }
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(key, i);
    if (!name) break;
    if (auto child = registry.open_key(key, *name, reg::kKeyRead)) read += read_tree(registry, *child);
  }
  return read;
}

void BM_ContextMenu_Listing(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto scan = app::context_menu::scan_context_menu(f.p);
    if (!scan || scan->entries.size() != kVerbs) state.SkipWithError("the listing did not list every verb");
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_ContextMenu_Listing)->Unit(benchmark::kMillisecond);

void BM_ContextMenu_DirectReads(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::size_t read = 0;
    for (auto scope : {PredefinedKey::CurrentUser, PredefinedKey::LocalMachine})
      for (const char* location : kLocations)
        if (auto shell = f.p.registry->open_key(RegistryKey::predefined(scope),
                                                std::string("Software\\Classes\\") + location, reg::kKeyRead))
          read += read_tree(*f.p.registry, *shell);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ContextMenu_DirectReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
