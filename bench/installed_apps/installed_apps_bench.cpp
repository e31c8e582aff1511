// The guarded walk (`walk_folder_executables`) over 5,000 folders holding 50,000 files, next to a
// plain recursive listing that reads each entry's own attributes: the walk should stay within 3x
// of it. The uninstall scan over 1,000 entries, next to opening each entry and reading the same
// four values directly: within 2x. The Battle.net product database reader over 4 MiB of 20,000
// products, next to one pass that only skims tags and lengths: within 3x. A store walk of 10,000
// files through `shared_store_walk`, next to the same walk without the games-catalogue test: within
// 1.5x. Baselines run in the same process on the same data.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "libs/codec/proto_reader.h"
#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "src/installed_apps/scanners/battlenet.h"
#include "src/installed_apps/scanners/provider.h"
#include "src/installed_apps/scanners/registry.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::bench {
namespace {

namespace fs = std::filesystem;
namespace ia = installed_apps;
using platform::WinPath;

// Builds synthetic file trees, uninstall keys and a product database, then times each scanner
// beside a simpler baseline that reads the same data. Each benchmark sets up its own fixture
// before the timed loop, and both halves of a pair call the same builder, so their inputs match.
// File and registry work goes through the platform object of a temporary host root, while the
// product database is only a byte vector in memory. Results go to DoNotOptimize so that the
// compiler cannot drop the work.
constexpr int kTopFolders = 100;
constexpr int kFoldersPerTop = 49;  // 100 + 100 x 49 = 5,000 folders
constexpr int kFilesPerFolder = 10;
constexpr int kUninstallEntries = 1000;
constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// path has to be set and the host root prepared before make_platform is called, since the platform
// is built on that folder. Each Root has a new folder, so no benchmark sees the files or keys of
// another.
struct Root {
  Root() {
    std::string pattern = (fs::temp_directory_path() / "vexa-scan-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    (void)platform::host::prepare_host_root(path);
    platform = platform::host::make_platform(path);
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
  platform::Platform platform;
};

// Each folder gets ten one-byte files, of which numbers 0 and 5 are .exe: 10,000 executables among
// 50,000 files. A folder is created before its files because ofstream does not create missing
// directories.
void make_tree(const fs::path& folder) {
  const auto files = [](const fs::path& dir) {
    for (int f = 0; f < kFilesPerFolder; ++f)
      std::ofstream(dir / fmt::format("{}.{}", f, f % 5 == 0 ? "exe" : "dat")) << "x";
  };
  for (int t = 0; t < kTopFolders; ++t) {
    const fs::path top = folder / fmt::format("Vendor{}", t);
    fs::create_directories(top);
    files(top);
    for (int s = 0; s < kFoldersPerTop; ++s) {
      fs::create_directories(top / fmt::format("Sub{}", s));
      files(top / fmt::format("Sub{}", s));
    }
  }
}

// Returns how many entries below the folder had readable attributes, counting folders as well as
// files. For the tree of make_tree that is 50,000 files plus 5,000 folders, or 55,000. A folder
// that cannot be listed adds nothing, and an entry whose attributes cannot be read is skipped.
std::size_t plain_listing(platform::FileSystem& files, const WinPath& folder) {
  std::size_t seen = 0;
  auto entries = files.list_directory(folder);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    const WinPath path = folder / entry.name;
    auto attributes = files.attributes(path);
    if (!attributes) continue;
    ++seen;
    // A reparse point is counted but not entered, because a link back to a parent folder would
    // make the recursion endless.
    if (attributes->directory && !attributes->reparse_point) seen += plain_listing(files, path);
  }
  return seen;
}

void BM_InstalledApps_WalkFolderExecutables(benchmark::State& state) {
  Root root;
  make_tree(root.path / "drives" / "C" / "Tree");
  for (auto _ : state) {
    // A new builder in each iteration keeps the diagnostics of one walk from piling up in the
    // next.
    ia::ProviderDiagnosticsBuilder diagnostics;
    benchmark::DoNotOptimize(ia::walk_folder_executables(*root.platform.files, WinPath("C:\\Tree"), 3, diagnostics));
  }
}
BENCHMARK(BM_InstalledApps_WalkFolderExecutables)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_PlainListingBaseline(benchmark::State& state) {
  Root root;
  make_tree(root.path / "drives" / "C" / "Tree");
  for (auto _ : state) benchmark::DoNotOptimize(plain_listing(*root.platform.files, WinPath("C:\\Tree")));
}
BENCHMARK(BM_InstalledApps_PlainListingBaseline)->Unit(benchmark::kMillisecond);

// Writes three values per entry and no InstallLocation, so a reader that asks for that value meets
// a missing one in each entry.
void fill_uninstall_entries(Root& root) {
  auto& registry = *root.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (int i = 0; i < kUninstallEntries; ++i) {
    auto key = registry.create_key(hklm, fmt::format("{}\\App{}", kUninstallKey, i), platform::reg::kKeyAllAccess);
    if (!key) continue;
    (void)registry.set_value(key->key, "DisplayName", platform::RegistryValue::string(fmt::format("App {}", i)));
    (void)registry.set_value(key->key, "DisplayIcon",
                             platform::RegistryValue::string(fmt::format("C:\\Apps\\App{}\\app.ico,0", i)));
    (void)registry.set_value(key->key, "InstallDate", platform::RegistryValue::string("20240301"));
  }
}

void BM_InstalledApps_ScanUninstallRegistry(benchmark::State& state) {
  Root root;
  fill_uninstall_entries(root);
  for (auto _ : state) benchmark::DoNotOptimize(ia::scan_uninstall_registry(root.platform, {}));
}
BENCHMARK(BM_InstalledApps_ScanUninstallRegistry)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_DirectUninstallValuesBaseline(benchmark::State& state) {
  Root root;
  fill_uninstall_entries(root);
  auto& registry = *root.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (auto _ : state) {
    auto uninstall = registry.open_key(hklm, kUninstallKey, platform::reg::kKeyRead);
    if (!uninstall) continue;
    // Subkeys are read by rising index until enum_key fails, which is how the end of the list
    // shows. The index moves on in the loop header, so an entry that cannot be opened is passed
    // over and does not stop the loop.
    for (std::uint32_t i = 0;; ++i) {
      auto name = registry.enum_key(*uninstall, i);
      if (!name) break;
      auto entry = registry.open_key(*uninstall, *name, platform::reg::kKeyRead);
      if (!entry) continue;
      // Four queries for each of 1,000 entries make 4,000 per iteration. The 1,000 for
      // InstallLocation find nothing, so the baseline pays for failed lookups too.
      for (const char* value : {"DisplayName", "InstallLocation", "DisplayIcon", "InstallDate"})
        benchmark::DoNotOptimize(registry.query_value(*entry, value));
    }
  }
}
BENCHMARK(BM_InstalledApps_DirectUninstallValuesBaseline)->Unit(benchmark::kMillisecond);

// Protocol Buffers writing for the database fixture.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Writes seven bits at a time, lowest first, with the top bit set on each byte but the last. For
  // 210 the first byte is 0xD2 and the remaining value is 1, giving D2 01. Zero skips the loop and
  // still takes one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}
void put_field(std::vector<std::uint8_t>& out, std::uint64_t field, const std::vector<std::uint8_t>& bytes) {
  // The tag is the field number shifted left by three, with wire type 2 for length-delimited data
  // in the low bits. Field 13 gives 13 x 8 + 2 = 106, which fits in one byte; from field 16 on the
  // tag takes two.
  put_varint(out, field << 3 | 2);
  // The length stands before the content, so a nested message must be complete before it is passed
  // in. That is why product_database fills the inner messages first.
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> text(std::string_view t) { return {t.begin(), t.end()}; }

// 20,000 products of about 210 bytes each: about 4 MiB.
std::vector<std::uint8_t> product_database() {
  std::vector<std::uint8_t> db;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> settings, flags, state, record;
    // The index is padded to five digits, so each record has the same size from product 0 to
    // 19,999.
    put_field(settings, 1, text(fmt::format("C:\\Program Files (x86)\\Blizzard Games\\Product Number {:05}", i)));
    put_field(settings, 13, text("_retail_"));
    put_field(settings, 7, text("enUS enGB deDE frFR esES itIT koKR zhTW ruRU ptBR plPL esMX zhCN jaJP thTH"));
    flags = {0x08, 0x01, 0x10, 0x01};
    put_field(state, 1, flags);
    put_field(state, 3, text("version 1.2.3.45678 build tag release channel"));
    put_field(record, 1, text(fmt::format("product{:05}", i)));
    put_field(record, 2, text("prod"));
    // settings is 146 bytes long and needs a two-byte length, while the 53 bytes of state need
    // one, so the database holds lengths of both sizes.
    put_field(record, 3, settings);
    put_field(record, 4, state);
    put_field(db, 1, record);
  }
  return db;
}

// Visits every tag and length of every nested message without keeping anything.
std::size_t skim(std::span<const std::uint8_t> bytes, int depth) {
  std::size_t fields = 0;
  codec::ProtoReader reader{bytes};
  while (!reader.at_end()) {
    auto tag = codec::read_protobuf_varint(reader);
    if (!tag) return fields;
    ++fields;
    // The wire type is the same for texts and nested messages, so texts are opened as well and
    // their bytes read as tags. The limit of 3 is just enough to reach flags: database 0, record
    // 1, state 2, flags 3. Length-delimited fields found at depth 3 are skipped whole.
    if ((*tag & 7) == codec::kWireLengthDelimited && depth < 3) {
      auto view = codec::read_protobuf_view(reader);
      if (!view) return fields;
      fields += skim(*view, depth + 1);
    } else if (!codec::skip_protobuf_field(reader, *tag & 7)) {
      // Input that does not parse ends only this level, with the count so far. The caller goes on
      // with its own reader, so a text that makes no sense as a message does not stop the pass.
      return fields;
    }
  }
  return fields;
}

void BM_InstalledApps_ParseProductDb(benchmark::State& state) {
  const auto db = product_database();
  for (auto _ : state) benchmark::DoNotOptimize(ia::parse_product_db(db));
  // Iterations times the database size lets the library report bytes per second, a figure that can
  // be set directly against the skim baseline.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * db.size()));
}
BENCHMARK(BM_InstalledApps_ParseProductDb)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_SkimProductDbBaseline(benchmark::State& state) {
  const auto db = product_database();
  for (auto _ : state) benchmark::DoNotOptimize(skim(db, 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * db.size()));
}
BENCHMARK(BM_InstalledApps_SkimProductDbBaseline)->Unit(benchmark::kMillisecond);

// 1,000 folders of 10 files: 10,000 files, every fifth an executable, half of those catalogued.
void make_store_tree(const fs::path& folder) {
  // The first letter follows the parity of the file number, so the two executables in each folder
  // are t0.exe and g5.exe, 2,000 in the whole tree.
  for (int d = 0; d < 1000; ++d) {
    const fs::path dir = folder / fmt::format("Game{}", d);
    fs::create_directories(dir);
    for (int f = 0; f < 10; ++f)
      std::ofstream(dir / fmt::format("{}{}.{}", f % 2 ? "g" : "t", f, f % 5 == 0 ? "exe" : "dat")) << "x";
  }
}

void BM_InstalledApps_SharedStoreWalk(benchmark::State& state) {
  Root root;
  make_store_tree(root.path / "drives" / "C" / "Store");
  // These are the two executable names that make_store_tree writes, so the catalogue is built from
  // names that occur in each of the 1,000 folders.
  const std::vector<std::string> names = {"t0.exe", "g5.exe"};
  const auto catalog = ia::GamesRegistrySnapshot::from_process_names(names);
  for (auto _ : state) {
    // The walk state and the target are new in each iteration, so no walk starts with the state or
    // the candidates of the one before.
    ia::WalkState walk;
    ia::EmitTarget target;
    ia::shared_store_walk(*root.platform.files, WinPath("C:\\Store"), catalog, walk, target, "");
    benchmark::DoNotOptimize(target.candidates);
  }
}
BENCHMARK(BM_InstalledApps_SharedStoreWalk)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_StoreWalkWithoutCatalogBaseline(benchmark::State& state) {
  Root root;
  make_store_tree(root.path / "drives" / "C" / "Store");
  for (auto _ : state) {
    ia::WalkState walk;
    ia::ProviderDiagnosticsBuilder diagnostics;
    // The paths found are collected in a list of their own for each iteration, so the baseline
    // also pays for growing its result from empty.
    std::vector<WinPath> found;
    ia::walk_directory(*root.platform.files, WinPath("C:\\Store"), 5, 10000, walk, diagnostics, found);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_InstalledApps_StoreWalkWithoutCatalogBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexa::app::bench
