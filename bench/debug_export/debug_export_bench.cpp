// The diagnostics archive with five logs of 1 MiB each (the desktop, update, overlay, service and
// sensor worker logs, varied lines as the programs write them) on a host root:
//   BM_DebugExport_Archive          `export_debug_archive` returning the archive's bytes: the logs
//                                   read, cut and redacted, the entries encoded, one zstd frame
//   BM_DebugExport_CompressAlone    the same payload (read back from that archive) compressed at
//                                   zstd level 22 in one call
// The goal: the archive within 1.15x of compressing its payload alone, in the same run.

#include <benchmark/benchmark.h>

#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/known_folders.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/debug_export/debug_export.h"

namespace {

using namespace vexa;
using namespace vexa::app;

// Sets both the least length of each generated log and, times five, the smallest payload that
// payload_of accepts (5,242,880 bytes).
constexpr std::size_t kLogBytes = 1u << 20;

// Views the text's bytes without copying, so the text must outlive the returned span.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// About `bytes` of log lines: timestamps, levels, targets and messages with changing numbers,
// paths and addresses, so the compressor has real work.
std::string log_text(std::uint32_t seed, std::size_t bytes) {
  // Appends whole lines until the length reaches `bytes`, so the result may run over by part of
  // the last line; the extra 256 reserved leave room for that line.
  static constexpr std::string_view kLevels[] = {"INFO", "DEBUG", "WARN", "TRACE", "ERROR"};
  static constexpr std::string_view kTargets[] = {"VEXA::vpn::windows::utils", "VEXA::pipe_client",
                                                  "VEXA::installed_apps",      "VEXA::core_director",
                                                  "sensor_worker::poll",       "vexa_service::session"};
  // The standard fixes this engine's sequence for a given seed, so every run compresses the same
  // text.
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 256);
  // Seeds start 1,000 seconds apart: seed 1 begins at 1,766,001,000,000 ms, and each line then
  // moves on by 0 to 1999 ms.
  std::uint64_t millis = 1'766'000'000'000ull + seed * 1'000'000ull;
  while (text.size() < bytes) {
    millis += random() % 2000;
    // One draw supplies the whole line: different shifts and remainders of n choose the level,
    // target, message form and figures. A time of 1766001000123 prints as 1766001000.123Z.
    const auto n = random();
    text += fmt::format("{}.{:03}Z {} {}: ", millis / 1000, millis % 1000, kLevels[n % 5], kTargets[(n >> 3) % 6]);
    switch ((n >> 8) % 5) {
      case 0:
        text += fmt::format("vpn ping run summary: run_id={} health=healthy jobs={} completed={} rtt_avg={}\n", n % 997,
                            n % 41, n % 41, (n >> 12) % 300);
        break;
      case 1:
        text += fmt::format("opened C:\\Program Files\\Vendor{}\\App{}.exe (pid {}, {} bytes)\n", n % 500,
                            (n >> 9) % 90, (n >> 4) % 65536, n % 100000);
        break;
      case 2:
        text += fmt::format("sensor {} read {:.2f} at {} ms\n", (n >> 5) % 64, (n % 10000) / 100.0, (n >> 7) % 5000);
        break;
      case 3:
        text += fmt::format("request {:08x}-{:04x} answered {} in {} ms from 198.51.{}.{}\n", n, (n >> 16) & 0xffff,
                            200 + (n % 3) * 100, (n >> 10) % 900, (n >> 3) % 256, n % 256);
        break;
      default:
        text += fmt::format("state changed: frame {} of {} took {} us, queue {}\n", n % 100000, (n >> 6) % 144,
                            (n >> 2) % 40000, (n >> 20) % 16);
        break;
    }
  }
  return text;
}

struct Fixture {
  std::filesystem::path root;
  platform::Platform platform;
  std::unique_ptr<shell::Shell> shell;
  std::shared_ptr<runtime::Runtime> runtime;
  std::vector<std::uint8_t> payload;  // the archive's payload, read back before timing

  Fixture() {
    // mkdtemp replaces the trailing X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-debug-export-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    if (!platform::host::prepare_host_root(root)) std::abort();
    platform = platform::host::make_platform(root);
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root, false}));
    if (!created) std::abort();
    shell = std::move(*created);
    runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"bench", 2, {}});
    auto app = std::make_shared<AppServices>();
    app->platform = platform;
    app->runtime = runtime;
    // The services go to the shell because archive() hands the export only the shell.
    shell->manage(app);

    const auto local = platform.known_folders->get(platform::KnownFolder::LocalAppData);
    if (!local) std::abort();
    const auto data = local->join("VexaDigital");
    const platform::WinPath logs[] = {data.join("vexa.log"), data.join("update_check.log"), data.join("overlay.log"),
                                      platform::WinPath("C:\\ProgramData\\VEXA\\service.log"),
                                      platform::WinPath("C:\\ProgramData\\VEXA\\sensor_worker.log")};
    // Seeds run from 1 to 5 so the logs differ; equal texts would let zstd encode the later ones
    // as long repeats of the first.
    std::uint32_t seed = 1;
    for (const auto& path : logs) {
      const std::string text = log_text(seed++, kLogBytes);
      // Several logs share a parent, so creating a directory that already exists has to succeed
      // here.
      if (!platform.files->create_directories(*path.parent()) || !platform.files->write_file(path, span_of(text)))
        std::abort();
    }
  }
  // Exports run on the runtime with a reference to the shell, so the runtime is shut down before
  // the shell is released, and the directory is removed last. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Fixture() {
    runtime->shutdown();
    shell.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Runs one export on the runtime and blocks the caller until it answers. An error and an absent
  // archive both come back as an empty vector, which callers test for.
  std::vector<std::uint8_t> archive() {
    using Answer = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;
    std::promise<Answer> answer;
    auto done = answer.get_future();
    (void)runtime->spawn([](Fixture& f, std::promise<Answer>& out) -> asio::awaitable<void> {
      // The fixture and promise arrive as parameters, not captures: a coroutine's parameters live
      // in its frame, while captures would die with the temporary lambda.
      out.set_value(co_await debug_export::export_debug_archive(*f.shell, std::nullopt, {}));
    }(*this, answer));
    // Waiting here also keeps `answer` alive while the coroutine still refers to it.
    auto got = done.get();
    if (!got || !*got) return {};
    return std::move(**got);
  }
};

// Built on first use and shared by both benchmarks, so the logs are written once, outside the
// timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The frame's payload; empty unless it is one whole frame holding all five logs.
std::vector<std::uint8_t> payload_of(std::span<const std::uint8_t> frame) {
  // The call measures the first frame only, so trailing bytes make the sizes differ. Empty or
  // damaged input yields an error code, which does not match either.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return {};
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Both sentinels are huge unsigned values that the minimum-size test would let through, so they
  // are excluded before the size is used to allocate.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size < 5 * kLogBytes) return {};
  std::vector<std::uint8_t> payload(size);
  if (ZSTD_decompress(payload.data(), payload.size(), frame.data(), frame.size()) != size) return {};
  return payload;
}

void BM_DebugExport_Archive(benchmark::State& state) {
  auto& f = fixture();
  f.payload = payload_of(f.archive());
  // The empty test comes first so that payload[0] is read only when it exists. An error set before
  // the loop gives it no iterations.
  if (f.payload.empty() || f.payload[0] != 9) state.SkipWithError("the archive does not hold the five logs");
  for (auto _ : state) {
    auto frame = f.archive();
    if (frame.empty()) state.SkipWithError("the export failed");
    state.counters["archive_bytes"] = static_cast<double>(frame.size());
  }
  // Counts uncompressed payload bytes, as the other benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
// Wall time is needed because the export runs on the runtime while this thread mostly waits; its
// own CPU time would miss that work.
BENCHMARK(BM_DebugExport_Archive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DebugExport_CompressAlone(benchmark::State& state) {
  auto& f = fixture();
  // Fills the payload when this benchmark runs alone under a filter; otherwise the one left by the
  // archive benchmark is reused.
  if (f.payload.empty()) f.payload = payload_of(f.archive());
  // The bound covers the worst case, so compression cannot fail for want of output space.
  std::vector<std::uint8_t> out(ZSTD_compressBound(f.payload.size()));
  // One context serves all iterations, so its creation stays out of the timing; each call still
  // starts a new frame with no history from the last.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  for (auto _ : state) {
    const std::size_t n = ZSTD_compressCCtx(cctx.get(), out.data(), out.size(), f.payload.data(), f.payload.size(), 22);
    if (ZSTD_isError(n)) state.SkipWithError("compression failed");
    state.counters["archive_bytes"] = static_cast<double>(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_DebugExport_CompressAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
