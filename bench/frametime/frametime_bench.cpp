// BM_Frametime_OnePass/{frames}: the ordered single-precision sum of the frame times (the loop
// `avg` needs). BM_Frametime_Statistics/{0,1}/{frames}: compute_statistics in frame-time and FPS
// mode (the goal: within 3x of one pass over as many frames, faster than numpy, and ten times the
// frames in ten times the time: 1,000,000 and 10,000,000 frames run side by side). BM_Frametime_NumpyPercentile:
// numpy.percentile of the same float32 array at 0.1, 0.2, 1, 5, 50, 95 and 99, best of several runs inside one run of
// Debian's /usr/bin/python3, where python3-numpy is installed. Before timing, both modes are checked against the plain
// full-sort version at each length. Data: up to 10,000,000 frame times of a 144 fps game with jitter, spikes and
// stutters, seeded, in 100 ns counter ticks.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libs/frametime/frame_statistics.h"
#include "libs/frametime/tests/statistics_oracle.h"

namespace {

using namespace vexa::frametime;

constexpr std::size_t kFrames = 1'000'000;  // numpy's array
constexpr std::size_t kMostFrames = 10'000'000;

const std::vector<float>& frames() {
  static const std::vector<float> data = [] {
    std::mt19937 rng(144);
    std::normal_distribution<double> jitter(0.0, 0.35);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> out(kMostFrames);
    for (auto& v : out) {
      double t = 1000.0 / 144.0 + jitter(rng);
      const double r = u(rng);
      if (r < 0.001)
        t *= 10;  // stutters
      else if (r < 0.02)
        t *= 2.5;  // spikes
      v = static_cast<float>(std::max(0.5, std::round(t * 10000.0) / 10000.0));
    }
    return out;
  }();
  return data;
}

// The first `count` frames.
std::span<const float> frames(std::int64_t count) {
  return std::span<const float>(frames()).first(static_cast<std::size_t>(count));
}

bool same_bits(const FrameStatistics& a, const FrameStatistics& b) { return to_json(a) == to_json(b); }

void BM_Frametime_OnePass(benchmark::State& state) {
  const auto x = frames(state.range(0));
  for (auto _ : state) {
    float sum = -0.0f;
    for (const float v : x) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}

void BM_Frametime_Statistics(benchmark::State& state) {
  const auto x = frames(state.range(1));
  const std::vector<std::size_t> ends = {x.size()};
  const bool fps = state.range(0) == 1;
  static bool checked[2][2] = {};
  bool& check = checked[fps][x.size() == kMostFrames];
  if (!check) {
    if (!same_bits(compute_statistics(x, ends, fps).value(), oracle::statistics(x, ends, fps).value())) {
      state.SkipWithError("differs from the full-sort version");
      return;
    }
    check = true;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compute_statistics(x, ends, fps));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
  state.SetLabel(fps ? "fps mode" : "frame-time mode");
}

void BM_Frametime_NumpyPercentile(benchmark::State& state) {
  const auto x = frames(kFrames);
  char path[] = "/tmp/vexa-bench-frametime-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, x.data(), x.size() * 4) != static_cast<ssize_t>(x.size() * 4)) {
    state.SkipWithError("cannot write the frame times");
    return;
  }
  ::close(fd);
  const std::string command =
      std::string(
          "/usr/bin/python3 -c \"import numpy as np, time\n"
          "a = np.fromfile('") +
      path +
      "', dtype=np.float32)\n"
      "q = [0.1, 0.2, 1, 5, 50, 95, 99]\n"
      "best = 1e9\n"
      "for _ in range(15):\n"
      "    t = time.perf_counter(); np.percentile(a, q); best = min(best, time.perf_counter() - t)\n"
      "print(best)\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  double best = -1;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf", &best) != 1) best = -1;
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  if (best <= 0) {
    state.SkipWithError("python3 with numpy did not run");
    return;
  }
  for (auto _ : state) state.SetIterationTime(best);
}

BENCHMARK(BM_Frametime_OnePass)->Arg(kFrames)->Arg(kMostFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frametime_Statistics)
    ->ArgsProduct({{0, 1}, {kFrames, kMostFrames}})
    ->ArgNames({"fps", "frames"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frametime_NumpyPercentile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
