// Encode and decode throughput of the record codec on a telemetry-sized message: a few hundred
// sensor readings with names and optional values, core lists and a text map, about 40 KiB encoded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libs/codec/encode_buffer.h"
#include "libs/codec/record.h"

namespace vexa::codec::bench {

struct Reading {
  static constexpr std::string_view kTypeName = "Reading";
  std::string label;
  std::optional<float> value;
  std::optional<float> min;
  std::optional<float> max;
  std::uint32_t sensor_id = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("label", r.label);
    v("value", r.value);
    v("min", r.min);
    v("max", r.max);
    v("sensor_id", r.sensor_id);
  }
  friend bool operator==(const Reading&, const Reading&) = default;
};

struct Telemetry {
  static constexpr std::string_view kTypeName = "Telemetry";
  std::uint64_t qpc = 0;
  std::vector<Reading> readings;
  std::vector<float> core_loads;
  std::vector<std::uint64_t> core_clocks_hz;
  std::map<std::string, std::string> adapters;
  std::int64_t uptime_delta = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("qpc", r.qpc);
    v("readings", r.readings, Reserve{64});
    v("core_loads", r.core_loads, Reserve{4});
    v("core_clocks_hz", r.core_clocks_hz, Reserve{8});
    v("adapters", r.adapters, Reserve{48});
    v("uptime_delta", r.uptime_delta);
  }
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

Telemetry make_telemetry() {
  Telemetry t;
  t.qpc = 0x1234'5678'9ABCull;
  for (std::uint32_t i = 0; i < 600; ++i) {
    t.readings.push_back(Reading{.label = "CPU Core #" + std::to_string(i % 32) + " Temperature",
                                 .value = 40.0f + static_cast<float>(i % 50),
                                 .min = i % 3 == 0 ? std::nullopt : std::optional<float>(30.5f),
                                 .max = 95.0f,
                                 .sensor_id = 1000 + i * 37});
  }
  for (int i = 0; i < 32; ++i) {
    t.core_loads.push_back(static_cast<float>(i) * 2.5f);
    t.core_clocks_hz.push_back(3'800'000'000ull + static_cast<std::uint64_t>(i) * 1'000'000);
  }
  for (int i = 0; i < 8; ++i) t.adapters.emplace("adapter-" + std::to_string(i), "192.168.1." + std::to_string(i));
  t.uptime_delta = -123456;
  return t;
}

void BM_Codec_EncodeExact(benchmark::State& state) {
  const Telemetry t = make_telemetry();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode_to_vec(t);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Codec_EncodeExact);

void BM_Codec_EncodeServerBuffer(benchmark::State& state) {
  const Telemetry t = make_telemetry();
  ServerEncodeBuffer buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = buffer.encode(t);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Codec_EncodeServerBuffer);

void BM_Codec_Decode(benchmark::State& state, ChargeSchedule schedule) {
  const std::vector<std::uint8_t> wire = encode_to_vec(make_telemetry());
  for (auto _ : state) {
    auto t = decode_message<Telemetry>(wire, schedule, "trailing");
    if (!t) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(t->readings.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK_CAPTURE(BM_Codec_Decode, service, ChargeSchedule::service());
BENCHMARK_CAPTURE(BM_Codec_Decode, desktop, ChargeSchedule::desktop());

void BM_Codec_DecodeFixedForm(benchmark::State& state) {
  const std::vector<std::uint8_t> wire = encode_to_vec(make_telemetry(), IntForm::Fixed);
  for (auto _ : state) {
    auto t = decode_message<Telemetry>(wire, ChargeSchedule::recording_file(), "trailing", IntForm::Fixed);
    if (!t) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(t->readings.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_Codec_DecodeFixedForm);

}  // namespace vexa::codec::bench
