#include "src/frame_monitor/save_recording.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

#include "common/recording/recording_file.h"
#include "common/recording/recording_id.h"
#include "common/recording/recording_rules.h"
#include "src/app/own_data.h"

namespace vexa::app::frame_monitor {
namespace {

constexpr std::uint64_t kHardwareLagTicks = 10'000'000;

// The ten per-frame series of a data line, in header order.
constexpr std::array<std::vector<float> ipc::Recording::*, 10> kSeries = {
    &ipc::Recording::cpu_busy,        &ipc::Recording::cpu_wait,       &ipc::Recording::gpu_latency,
    &ipc::Recording::gpu_busy,        &ipc::Recording::video_busy,     &ipc::Recording::gpu_wait,
    &ipc::Recording::display_latency, &ipc::Recording::displayed_time, &ipc::Recording::click_to_photon_latency,
    &ipc::Recording::average_cpu_fps};

// One hardware column: its name and whether a sample shows it; `empty_when` is the rule under
// which a shown column has no value (an empty field).
struct HardwareColumn {
  std::string_view name;
  std::optional<float> ipc::HardwareSample::*value;
  bool always = false;         // cpu_temperature
  bool with_gpu_load = false;  // gpu_temperature also shows when the sample has a GPU load
};
constexpr std::array<HardwareColumn, 10> kHardwareColumns = {{
    {"cpu_load", &ipc::HardwareSample::cpu_load},
    {"cpu_frequency", &ipc::HardwareSample::cpu_frequency},
    {"cpu_power", &ipc::HardwareSample::cpu_power},
    {"cpu_temperature", &ipc::HardwareSample::cpu_temperature, true},
    {"gpu_load", &ipc::HardwareSample::gpu_load},
    {"gpu_frequency", &ipc::HardwareSample::gpu_frequency},
    {"gpu_power", &ipc::HardwareSample::gpu_power},
    {"gpu_temperature", &ipc::HardwareSample::gpu_temperature, false, true},
    {"gpu_vram_usage", &ipc::HardwareSample::gpu_vram_usage},
    {"ram_load", &ipc::HardwareSample::ram_load},
}};

bool shows(const HardwareColumn& c, const ipc::HardwareSample& s) {
  return c.always || (s.*c.value).has_value() || (c.with_gpu_load && s.gpu_load.has_value());
}

void append_hardware_names(std::string& line, const ipc::HardwareSample& sample) {
  for (const auto& c : kHardwareColumns) {
    if (!shows(c, sample)) continue;
    line += ',';
    line += c.name;
  }
}

void append_hardware_values(std::string& line, const ipc::HardwareSample& sample) {
  for (const auto& c : kHardwareColumns) {
    if (!shows(c, sample)) continue;
    line += ',';
    if (const auto& v = sample.*c.value) line += csv_number(*v);
  }
}

// Streams the export line by line into `sink`; false as soon as the sink fails.
bool write_csv(const ipc::Recording& r, const std::function<bool(std::string_view)>& sink) {
  std::string line(kCsvHeader);
  if (!r.hardware_samples.empty()) append_hardware_names(line, r.hardware_samples.front());
  line += '\n';
  if (!sink(line)) return false;
  std::size_t sample = 0;
  std::size_t stamp = 0;
  for (std::size_t i = 0; i < r.cpu_start.size(); ++i) {
    const std::uint64_t start = r.cpu_start[i];
    const std::uint64_t threshold = start < kHardwareLagTicks ? 0 : start - kHardwareLagTicks;
    // At most one step per frame: a line carries a sample at most about a second older than it.
    if (stamp < r.hardware_sample_times.size() && r.hardware_sample_times[stamp] < threshold) {
      ++stamp;
      ++sample;
    }
    line.clear();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, start).ptr;
    line.append(digits, end);
    for (auto series : kSeries) {
      line += ',';
      const auto& values = r.*series;
      if (i < values.size()) line += csv_number(values[i]);
    }
    if (sample < r.hardware_samples.size()) append_hardware_values(line, r.hardware_samples[sample]);
    line += '\n';
    if (!sink(line)) return false;
  }
  return true;
}

// The last path component, for a destination that has one.
std::optional<std::string> destination_name(const platform::WinPath& path) {
  const std::string_view name = path.file_name();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The lower-cased text after the last '.', when that '.' is not the name's first character.
std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return platform::ascii_lower(name.substr(dot + 1));
}

}  // namespace

std::string csv_number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest digits come in exponent form ("1.5e+01"); they are then written out in full.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  const std::string_view sci(text, static_cast<std::size_t>(end - text));
  const auto e = sci.find('e');
  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // The decimal point goes after digit number exponent + 1.
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::expected<std::string, std::string> recording_csv(const ipc::Recording& recording) {
  if (recording::validate_recording_frame_metrics(recording)) return std::unexpected("failed to save recording file");
  std::string out;
  (void)write_csv(recording, [&](std::string_view line) {
    out += line;
    return true;
  });
  return out;
}

std::expected<void, std::string> save_recording_to_path(platform::FileSystem& files, const RecordingsMap& recordings,
                                                        const platform::WinPath& recordings_folder, std::string_view id,
                                                        std::string_view path, const OwnData& own) {
  const platform::WinPath destination(path);
  auto opened = open_destination(files, destination, own);
  if (!opened && opened.error().kind != DestinationError::Kind::System) return std::unexpected(opened.error().text);
  auto canonical = recording::validate_recording_id(id);
  if (!canonical) return std::unexpected("invalid recording id");
  const RecordingSnapshot snapshot = recordings.find(*canonical);
  // A recording the page has not loaded, or loaded for its details only, is saved from its file.
  std::optional<ipc::Recording> loaded;
  if (!snapshot || snapshot->record.details_only) {
    auto file = recording::load_recording_file(files, recordings_folder, *canonical, false);
    if (file) {
      loaded = std::move(*file);
    } else if (file.error().kind != diagnostics::IoErrorKind::NotFound) {
      return std::unexpected("failed to load recording file");
    } else if (!snapshot) {
      return std::unexpected(std::string(kRecordingNotFound));
    }
  }
  const ipc::Recording& record = loaded ? *loaded : snapshot->record;
  if (!record.finished || record.details_only) return std::unexpected("recording has no completed frame data");

  const auto name = destination_name(destination);
  const auto extension = name ? extension_of(*name) : std::nullopt;
  if (!extension) return std::unexpected("no extension");
  if (const auto parent = destination.parent(); !parent || parent->empty())
    return std::unexpected("invalid destination path");

  if (!opened) return std::unexpected("failed to create file");
  auto file = opened->create_file(recording::kRecordingWriteBufferBytes);
  if (!file) return std::unexpected("failed to create file");
  // From here on, dropping `file` without the final move removes the temporary file.
  if (*extension == "csv") {
    if (recording::validate_recording_frame_metrics(record)) return std::unexpected("failed to save recording file");
    const bool written = write_csv(record, [&](std::string_view line) {
      return (*file)->write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}).has_value();
    });
    if (!written) return std::unexpected("failed to save recording file");
  } else {
    const std::vector<std::uint8_t> bytes = recording::encode_recording_file(record);
    if (!(*file)->write(bytes)) return std::unexpected("failed to write recording file");
  }
  if (!(*file)->flush()) return std::unexpected("failed to flush file");
  // Forces the file to disk and closes it.
  if (!(*file)->flush_to_disk()) return std::unexpected("failed to sync file");
  if (!(*file)->replace_target()) return std::unexpected("failed to finalize recording write");
  return {};
}

}  // namespace vexa::app::frame_monitor
