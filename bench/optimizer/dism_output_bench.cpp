// The DISM runner's output processing over a recorded-style 8 MiB transcript whose progress bar is
// redrawn with carriage returns: each 4096-byte read is split into lines (split_output_lines), every
// line goes through the kept details (DismDetails) and the progress parse (dism_progress_value), as
// run_dism does between its waits. Its goal is relative: at most 2x a plain split of the same bytes
// at line breaks into strings (BM_DismOutput_PlainLineSplit). Compare the two times of the same run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/optimizer/dism.h"

namespace {

using namespace vexa;

constexpr std::size_t kTranscriptBytes = 8u << 20;
constexpr std::size_t kReadBytes = 4096;

// A header, then progress redraws from 0.0% to 100.0% over and over, with a result block between.
const std::string& transcript() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTranscriptBytes + 4096);
    t += "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.22621.2792\r\n\r\n"
         "Image Version: 10.0.22631.3085\r\n\r\n";
    while (t.size() < kTranscriptBytes) {
      for (int tenth = 0; tenth <= 1000 && t.size() < kTranscriptBytes; tenth += 3) {
        const int bars = tenth * 58 / 1000;
        t += fmt::format("\r[{}{}{}.{}%{}]", std::string(static_cast<std::size_t>(bars / 2), '='),
                         std::string(static_cast<std::size_t>(29 - bars / 2), ' '), tenth / 10, tenth % 10,
                         std::string(static_cast<std::size_t>(29 - bars / 2), ' '));
      }
      t += "\r\nNo component store corruption detected.\r\nThe operation completed successfully.\r\n";
    }
    return t;
  }();
  return text;
}

std::span<const std::uint8_t> chunk_at(const std::string& t, std::size_t at) {
  const std::size_t n = std::min(kReadBytes, t.size() - at);
  return {reinterpret_cast<const std::uint8_t*>(t.data() + at), n};
}

void BM_DismOutput_RunDismLineProcessing(benchmark::State& state) {
  const std::string& t = transcript();
  for (auto _ : state) {
    std::string buffer;
    optimizer::DismDetails details;
    float progress = 0;
    for (std::size_t at = 0; at < t.size(); at += kReadBytes) {
      for (const auto& line : optimizer::split_output_lines(buffer, chunk_at(t, at))) {
        details.add_line(line);
        if (auto value = optimizer::dism_progress_value(line)) progress = std::max(progress, *value);
      }
    }
    if (auto tail = optimizer::take_output_tail(buffer)) details.add_line(*tail);
    benchmark::DoNotOptimize(progress);
    benchmark::DoNotOptimize(details.text().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_DismOutput_RunDismLineProcessing)->Unit(benchmark::kMillisecond);

void BM_DismOutput_PlainLineSplit(benchmark::State& state) {
  const std::string& t = transcript();
  for (auto _ : state) {
    std::string buffer;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < t.size(); at += kReadBytes) {
      const auto chunk = chunk_at(t, at);
      std::string_view rest(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      for (;;) {
        const auto brk = rest.find_first_of("\r\n");
        if (brk == std::string_view::npos) {
          buffer.append(rest);
          break;
        }
        buffer.append(rest.substr(0, brk));
        std::string line = std::move(buffer);
        buffer.clear();
        lines += line.empty() ? 0 : 1;
        benchmark::DoNotOptimize(line);
        rest.remove_prefix(brk + 1);
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_DismOutput_PlainLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
