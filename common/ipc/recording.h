#pragma once
// `Recording`: the frame-by-frame record of one capture of a game. The same 27 fields, in the same
// order, travel over the service pipe (varint form: inside the frame monitor's `New` request and
// the service's recording messages) and make up a recording file (fixed form). Field order is
// fixed; fields are only ever appended.
//
// Budget reservations per list item are declared for the fixed form's reader and serve the pipe
// too: 8 per u64, 4 per f32, 16 per away range, 80 per hardware sample (ten optional f32 slots of
// 8 bytes each).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::ipc {

namespace filter {
struct Pid {
  static constexpr std::string_view kTypeName = "Pid";
  std::uint32_t pid = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
  }
  friend bool operator==(const Pid&, const Pid&) = default;
};
struct Name {
  static constexpr std::string_view kTypeName = "Name";
  std::string name;  // executable name; a recording stores it as a process key followed by ".exe"
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
  }
  friend bool operator==(const Name&, const Name&) = default;
};
}  // namespace filter

// The process whose frames are recorded.
struct ProcessFilter : std::variant<filter::Pid, filter::Name> {
  static constexpr std::string_view kTypeName = "ProcessFilter";
  using variant::variant;
};

// One sensor sample taken while a recording ran; each slot is absent when the sensor gave nothing.
struct HardwareSample {
  static constexpr std::string_view kTypeName = "HardwareSample";
  std::optional<float> cpu_load;         // %
  std::optional<float> cpu_frequency;    // MHz
  std::optional<float> cpu_power;        // W
  std::optional<float> cpu_temperature;  // °C
  std::optional<float> gpu_load;         // %
  std::optional<float> gpu_frequency;    // MHz
  std::optional<float> gpu_power;        // W
  std::optional<float> gpu_temperature;  // °C
  std::optional<float> gpu_vram_usage;
  std::optional<float> ram_load;  // %

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("cpu_load", r.cpu_load);
    v("cpu_frequency", r.cpu_frequency);
    v("cpu_power", r.cpu_power);
    v("cpu_temperature", r.cpu_temperature);
    v("gpu_load", r.gpu_load);
    v("gpu_frequency", r.gpu_frequency);
    v("gpu_power", r.gpu_power);
    v("gpu_temperature", r.gpu_temperature);
    v("gpu_vram_usage", r.gpu_vram_usage);
    v("ram_load", r.ram_load);
  }
  friend bool operator==(const HardwareSample&, const HardwareSample&) = default;
};

// A half-open period [start_qpc, end_qpc) during which the player was away from the game.
struct AwayRange {
  static constexpr std::string_view kTypeName = "AwayRange";
  std::uint64_t start_qpc = 0;
  std::uint64_t end_qpc = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("start_qpc", r.start_qpc);
    v("end_qpc", r.end_qpc);
  }
  friend bool operator==(const AwayRange&, const AwayRange&) = default;
};

// Per-frame lists (cpu_start to displayed_time, click_to_photon_latency, average_cpu_fps) are
// parallel: one entry per accepted frame. Times are QPC ticks, durations milliseconds.
struct Recording {
  static constexpr std::string_view kTypeName = "Recording";
  std::optional<std::uint64_t> started;   // QPC value at which the recording started
  std::optional<std::uint64_t> stopped;   // QPC value at which it stopped
  std::optional<std::uint64_t> duration;  // length limit in QPC ticks
  bool finished = false;
  ProcessFilter process_filter;
  std::vector<std::uint64_t> cpu_start;
  std::vector<float> cpu_busy;
  std::vector<float> cpu_wait;
  std::vector<float> gpu_latency;
  std::vector<float> gpu_busy;
  std::vector<float> video_busy;
  std::vector<float> gpu_wait;
  std::vector<float> display_latency;
  std::vector<float> displayed_time;
  std::vector<float> summary_floats;  // [0] averaged CPU fps, [1] QPC frequency, then title and boost summary
  std::vector<float> click_to_photon_latency;
  std::vector<std::uint64_t> hardware_sample_times;
  std::vector<HardwareSample> hardware_samples;
  float avg_ms_cpu_frame = 0;
  std::vector<float> average_cpu_fps;
  float avg_ms_gpu_time = 0;
  float avg_ms_display_latency = 0;
  float avg_ms_displayed_time = 0;
  float display_fps = 0;
  std::int64_t timestamp = 0;  // creation stamp, carried unchanged
  bool details_only = false;
  // May be missing at the very end of a varint-form record written before it existed: an input
  // that ends right before its count reads as no away ranges.
  std::vector<AwayRange> away_ranges;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    constexpr codec::Reserve u64_item{8};
    constexpr codec::Reserve f32_item{4};
    v("started", r.started);
    v("stopped", r.stopped);
    v("duration", r.duration);
    v("finished", r.finished);
    v("process_filter", r.process_filter);
    v("cpu_start", r.cpu_start, u64_item);
    v("cpu_busy", r.cpu_busy, f32_item);
    v("cpu_wait", r.cpu_wait, f32_item);
    v("gpu_latency", r.gpu_latency, f32_item);
    v("gpu_busy", r.gpu_busy, f32_item);
    v("video_busy", r.video_busy, f32_item);
    v("gpu_wait", r.gpu_wait, f32_item);
    v("display_latency", r.display_latency, f32_item);
    v("displayed_time", r.displayed_time, f32_item);
    v("summary_floats", r.summary_floats, f32_item);
    v("click_to_photon_latency", r.click_to_photon_latency, f32_item);
    v("hardware_sample_times", r.hardware_sample_times, u64_item);
    v("hardware_samples", r.hardware_samples, codec::Reserve{80});
    v("avg_ms_cpu_frame", r.avg_ms_cpu_frame);
    v("average_cpu_fps", r.average_cpu_fps, f32_item);
    v("avg_ms_gpu_time", r.avg_ms_gpu_time);
    v("avg_ms_display_latency", r.avg_ms_display_latency);
    v("avg_ms_displayed_time", r.avg_ms_displayed_time);
    v("display_fps", r.display_fps);
    v("timestamp", r.timestamp);
    v("details_only", r.details_only);
    v("away_ranges", r.away_ranges, codec::Reserve{16});
  }
  friend bool operator==(const Recording&, const Recording&) = default;
};

// Field 27 (`away_ranges`) of the varint form: no bytes left reads as an empty list.
inline codec::DecodeResult<void> read(codec::Decoder& d, std::vector<AwayRange>& out, std::uint64_t declared_item = 0) {
  if (d.form() == codec::IntForm::Varint && d.remaining() == 0) {
    out.clear();
    return {};
  }
  return codec::read(d, out, declared_item);
}

}  // namespace vexa::ipc
