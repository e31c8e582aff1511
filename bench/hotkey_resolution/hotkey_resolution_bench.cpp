// One resolution of the overlay's hotkeys against the foreground window's keyboard layout, as the
// overlay actor runs it twice a second: the foreground window, its owner thread, that thread's
// layout, and two physical keys mapped through it. Measured on the host's window manager, which
// reads through one connection it keeps, beside the same reads each opening the window database
// (what the host did before, and the cost of any read that opens it).
//   BM_HotkeyResolution_HeldConnection
//   BM_HotkeyResolution_OpenEachRead    peer
// Goal: the held connection at least 10x cheaper.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/hotkey/hotkey.h"
#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/keyboard_layouts.h"

namespace {

using namespace vexa;

// A host root with a game in front on the German layout.
class Root {
 public:
  Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-hotkey-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    auto game = platform::host::create_window(path_, {.pid = 4242, .thread_id = 4243, .process_name = "game.exe"});
    if (game) {
      (void)platform::host::set_foreground_window(path_, *game);
      (void)platform::host::set_window_keyboard_layout(path_, *game, platform::host::kGermanLayoutId);
    }
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const hotkey::Hotkey kKeys[] = {*hotkey::parse_hotkey("Ctrl+Shift+KeyY"), *hotkey::parse_hotkey("Alt+KeyZ")};

void BM_HotkeyResolution_HeldConnection(benchmark::State& state) {
  Root root;
  auto windows = platform::host::make_window_manager(root.path());
  for (auto _ : state) {
    const auto layout = hotkey::foreground_keyboard_layout(*windows);
    for (const auto& key : kKeys) benchmark::DoNotOptimize(hotkey::scan_code_to_virtual_key(key, layout, *windows));
  }
}
BENCHMARK(BM_HotkeyResolution_HeldConnection)->Unit(benchmark::kMicrosecond);

// The same three reads, each on a connection of its own.
void BM_HotkeyResolution_OpenEachRead(benchmark::State& state) {
  Root root;
  auto windows = platform::host::make_window_manager(root.path());
  auto read_int = [&](const char* sql, std::int64_t arg) -> std::int64_t {
    auto db = platform::host::open_window_database(root.path());
    if (!db) return 0;
    auto st = db->prepare(sql);
    if (!st) return 0;
    if (arg >= 0) st->bind(1, arg);
    auto row = st->step();
    return row && *row ? st->column_int64(0) : 0;
  };
  for (auto _ : state) {
    const auto front = read_int("SELECT foreground FROM session WHERE id = 0", -1);
    const auto thread = read_int("SELECT thread_id FROM windows WHERE handle = ?1", front);
    platform::KeyboardLayout layout = *platform::host::layout_from_id(platform::host::kUsLayoutId);
    if (auto db = platform::host::open_window_database(root.path())) {
      if (auto read = platform::host::thread_keyboard_layout(*db, static_cast<std::uint32_t>(thread))) layout = *read;
    }
    for (const auto& key : kKeys) benchmark::DoNotOptimize(hotkey::scan_code_to_virtual_key(key, layout, *windows));
  }
}
BENCHMARK(BM_HotkeyResolution_OpenEachRead)->Unit(benchmark::kMicrosecond);

}  // namespace
