// Costs of the frame capture's per-present work and of recording files, each beside its baseline
// in the same run:
//   BM_FrameCapture_HandlePresent   1,000,000 presents of 8 processes (2 swap chains each), handed
//                                   over as one cycle's presents, goal within 3x of
//                                   BM_FrameCapture_CopyRecords (a FrameRecord made by plain copies
//                                   from each of the same presents);
//   BM_Recording_Save               a 60,000-frame recording with 600 hardware samples, goal within
//                                   1.5x of BM_Recording_WriteBaseline (as many bytes in one
//                                   buffered write, flushed to disk and moved over the target);
//   BM_Recording_Load               that file, goal within 2x of BM_Recording_ReadBaseline (one
//                                   read of the file plus a copy).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/recording/recording_file.h"
#include "libs/framecapture/frame_metrics.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/machine.h"

namespace {

using namespace vexa;

constexpr std::size_t kPresents = 1'000'000;
constexpr std::uint64_t kTicksPerFrame = 166'667;
constexpr std::string_view kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

class BenchRoot {
 public:
  BenchRoot() {
    path_ = std::filesystem::temp_directory_path() / ("vexa-framecapture-bench-" + std::to_string(::getpid()));
    (void)platform::host::prepare_host_root(path_);
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Presents of 8 processes with 2 swap chains each, in start order, every one displayed once.
std::vector<framecapture::PresentRef> make_presents() {
  std::vector<framecapture::PresentRef> out;
  out.reserve(kPresents);
  for (std::size_t i = 0; i < kPresents; ++i) {
    auto p = std::make_shared<platform::PresentEvent>();
    p->process_id = 1000 + static_cast<std::uint32_t>(i % 8);
    p->swap_chain = (i / 8) % 2;
    const std::uint64_t start = 1'000'000 + (i / 16) * kTicksPerFrame;
    p->timing = {start, 2000, start + 3000, start + 80'000, 70'000, 1000};
    p->final_state = platform::kPresentDisplayed;
    p->displayed = {{0, start + 90'000}};
    out.push_back(std::move(p));
  }
  return out;
}

void BM_FrameCapture_HandlePresent(benchmark::State& state) {
  BenchRoot root;
  platform::host::HostProcesses processes(root.path());
  const auto presents = make_presents();
  std::size_t records = 0;
  // The presents and the metrics of an iteration are made and dropped while the timing is paused
  // (the last ones after the timed loop).
  std::vector<framecapture::PresentRef> fresh;
  std::optional<framecapture::FrameMetrics> metrics;
  for (auto _ : state) {
    state.PauseTiming();
    metrics.reset();
    fresh.clear();
    fresh.reserve(presents.size());
    for (const auto& p : presents) fresh.push_back(std::make_shared<platform::PresentEvent>(*p));
    metrics.emplace(processes, false, 10'000'000, [&](framecapture::FrameRecord&& r) {
      benchmark::DoNotOptimize(r);
      ++records;
    });
    std::vector<platform::ProcessEvent> pending;
    std::size_t applied = 0;
    state.ResumeTiming();
    metrics->handle_presents(fresh, pending, applied);
  }
  state.counters["records"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameCapture_HandlePresent)->Unit(benchmark::kMillisecond);

void BM_FrameCapture_CopyRecords(benchmark::State& state) {
  // The same fresh presents as BM_FrameCapture_HandlePresent, each read once into a record made by
  // plain copies: both sides pay for reaching a million presents that are no longer in the cache.
  const auto presents = make_presents();
  std::vector<framecapture::PresentRef> fresh;
  framecapture::FrameRecord model;
  model.process_name = "<unknown>";
  model.ms_cpu_busy = 16.4;
  for (auto _ : state) {
    state.PauseTiming();
    fresh.clear();
    fresh.reserve(presents.size());
    for (const auto& p : presents) fresh.push_back(std::make_shared<platform::PresentEvent>(*p));
    state.ResumeTiming();
    for (const auto& p : fresh) {
      framecapture::FrameRecord copy = model;
      copy.process_id = p->process_id;
      copy.cpu_start_qpc = p->timing.start_qpc;
      if (!p->displayed.empty()) copy.frame_kind = static_cast<std::uint8_t>(p->displayed.front().kind);
      benchmark::DoNotOptimize(copy);
    }
  }
}
BENCHMARK(BM_FrameCapture_CopyRecords)->Unit(benchmark::kMillisecond);

ipc::Recording big_recording() {
  ipc::Recording r;
  const std::uint64_t now = static_cast<std::uint64_t>(platform::query_performance_counter());
  r.started = now - 60'000 * kTicksPerFrame;
  r.stopped = now - 1;
  r.finished = true;
  r.process_filter = ipc::filter::Name{"game.exe"};
  r.summary_floats = {60.0f, 1e7f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ms(1.0f, 30.0f);
  for (std::size_t i = 0; i < 60'000; ++i) {
    r.cpu_start.push_back(*r.started + i * kTicksPerFrame);
    for (auto* list : {&r.cpu_busy, &r.cpu_wait, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait,
                       &r.display_latency, &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps})
      list->push_back(ms(rng));
  }
  for (std::size_t i = 0; i < 600; ++i) {
    r.hardware_sample_times.push_back(*r.started + i * 100 * kTicksPerFrame);
    r.hardware_samples.push_back(ipc::HardwareSample{.cpu_load = ms(rng), .gpu_load = ms(rng), .ram_load = ms(rng)});
  }
  return r;
}

struct RecordingBench {
  BenchRoot root;
  platform::host::HostFileSystem files{root.path()};
  const platform::WinPath folder{"C:\\Users\\player\\AppData\\Local\\VexaDigital\\FrameMonitor"};
  ipc::Recording recording = big_recording();
  RecordingBench() { (void)files.create_directories(folder); }
};

void BM_Recording_Save(benchmark::State& state) {
  RecordingBench b;
  for (auto _ : state) {
    auto saved = recording::save_recording_file(b.files, b.recording, b.folder,
                                                {recording::RecordingSaveMode::Kind::Save, std::string(kId)});
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Recording_Save)->Unit(benchmark::kMillisecond);

void BM_Recording_WriteBaseline(benchmark::State& state) {
  RecordingBench b;
  const std::vector<std::uint8_t> bytes = recording::encode_recording_file(b.recording);
  const auto target = b.files.native_path(b.folder / kId).value();
  const auto temp = target.parent_path() / "baseline.tmp";
  for (auto _ : state) {
    FILE* f = std::fopen(temp.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
    std::filesystem::rename(temp, target);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Recording_WriteBaseline)->Unit(benchmark::kMillisecond);

void BM_Recording_Load(benchmark::State& state) {
  RecordingBench b;
  (void)recording::save_recording_file(b.files, b.recording, b.folder,
                                       {recording::RecordingSaveMode::Kind::Save, std::string(kId)});
  for (auto _ : state) {
    auto loaded = recording::load_recording_file(b.files, b.folder, kId, false);
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_Recording_Load)->Unit(benchmark::kMillisecond);

void BM_Recording_ReadBaseline(benchmark::State& state) {
  RecordingBench b;
  (void)recording::save_recording_file(b.files, b.recording, b.folder,
                                       {recording::RecordingSaveMode::Kind::Save, std::string(kId)});
  for (auto _ : state) {
    auto bytes = b.files.read_file(b.folder / kId);
    std::vector<std::uint8_t> copy = *bytes;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Recording_ReadBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
