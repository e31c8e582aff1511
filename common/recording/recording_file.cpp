#include "common/recording/recording_file.h"

#include <fmt/format.h>

#include "common/recording/recording_id.h"
#include "common/recording/recording_rules.h"
#include "common/recording/recording_summary.h"
#include "common/text/process_key.h"
#include "libs/codec/record.h"
#include "libs/runtime/log.h"

namespace vexa::recording {
namespace {

using diagnostics::IoError;
using diagnostics::IoErrorKind;

std::unexpected<IoError> invalid_data(std::string text) {
  return std::unexpected(IoError::custom(IoErrorKind::InvalidData, std::move(text)));
}
std::unexpected<IoError> os_error(platform::WinError error) { return std::unexpected(IoError::from_os(error)); }

// An optional time as the log shows it: "None" or "Some(123)".
std::string optional_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

ipc::Recording new_recording(ipc::ProcessFilter process_filter, std::int64_t timestamp,
                             std::optional<std::uint64_t> duration) {
  ipc::Recording r;
  if (auto* name = std::get_if<ipc::filter::Name>(&process_filter))
    name->name = text::normalize_path_string(name->name) + ".exe";
  r.process_filter = std::move(process_filter);
  r.timestamp = timestamp;
  r.duration = duration;
  return r;
}

ipc::Recording make_details_only(const ipc::Recording& recording) {
  ipc::Recording r;
  r.started = recording.started;
  r.stopped = recording.stopped;
  r.duration = recording.duration;
  r.finished = recording.finished;
  r.process_filter = recording.process_filter;
  r.summary_floats = recording.summary_floats;
  r.avg_ms_cpu_frame = recording.avg_ms_cpu_frame;
  r.avg_ms_gpu_time = recording.avg_ms_gpu_time;
  r.avg_ms_display_latency = recording.avg_ms_display_latency;
  r.avg_ms_displayed_time = recording.avg_ms_displayed_time;
  r.display_fps = recording.display_fps;
  r.timestamp = recording.timestamp;
  r.away_ranges = recording.away_ranges;
  r.details_only = true;
  return r;
}

std::vector<std::uint8_t> encode_recording_file(const ipc::Recording& recording) {
  return codec::encode_to_vec(recording, codec::IntForm::Fixed);
}

std::expected<ipc::Recording, IoError> decode_recording_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxRecordingFileBytes) return invalid_data("recording file exceeds size limit");
  codec::Decoder d(bytes, codec::ChargeSchedule::recording_file(), codec::IntForm::Fixed);
  auto recording = codec::decode_value<ipc::Recording>(d);
  if (!recording) return invalid_data(recording.error().text());
  if (d.remaining() != 0) return invalid_data("recording file contains trailing bytes");
  return std::move(*recording);
}

std::expected<ipc::Recording, IoError> load_recording_file(platform::FileSystem& files, const platform::WinPath& folder,
                                                           std::string_view id, bool details_only) {
  const auto canonical = validate_recording_id(id);
  if (!canonical) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "invalid recording id"));
  // One byte past the limit is read, so a file that grew after its size was taken still fails.
  auto read = files.read_file_bounded(folder / *canonical, kMaxRecordingFileBytes + 1);
  if (!read) return os_error(read.error());
  if (read->size_at_open > kMaxRecordingFileBytes) return invalid_data("recording file exceeds size limit");
  auto recording = decode_recording_file(read->bytes);
  if (!recording) return recording;
  auto& r = *recording;
  if (r.cpu_wait.empty() && !r.cpu_busy.empty()) r.cpu_wait.assign(r.cpu_busy.size(), 0.0f);
  if (auto refused = validate_recording_frame_metrics(r)) return invalid_data(std::string(*refused));
  if (auto refused = check_recording_timestamps(r, TimestampCheck::Load)) {
    log::warn(kRecordingLogTarget, "recording id={} failed timestamp validation: {} (started={}, stopped={})",
              *canonical, *refused, optional_text(r.started), optional_text(r.stopped));
    return invalid_data("invalid recording timestamps");
  }
  refresh_recording_summary(r, false);
  if (details_only) return make_details_only(r);
  r.details_only = false;
  return recording;
}

std::expected<void, IoError> save_recording_file(platform::FileSystem& files, const ipc::Recording& recording,
                                                 const platform::WinPath& folder, const RecordingSaveMode& mode) {
  if (auto refused = validate_recording_frame_metrics(recording)) return invalid_data(std::string(*refused));
  const QpcReading now = qpc_now();
  const auto canonical = validate_recording_id(mode.id);
  if (!canonical) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "invalid recording id"));
  const bool resave = mode.kind == RecordingSaveMode::Kind::Resave;
  if (resave && recording.details_only) {
    log::warn(kRecordingLogTarget, "refusing to re-save details-only recording id={}", *canonical);
    return invalid_data("cannot rename details-only recording");
  }
  if (auto refused = check_recording_timestamps(recording, resave ? TimestampCheck::Resave : TimestampCheck::Save,
                                                now.counter, now.frequency)) {
    log::warn(kRecordingLogTarget,
              "refusing to {} recording id={} due to invalid timestamps: {} (started={}, stopped={})",
              resave ? "re-save" : "save", *canonical, *refused, optional_text(recording.started),
              optional_text(recording.stopped));
    return invalid_data("invalid recording timestamps");
  }
  if (auto made = files.create_directories(folder); !made) return os_error(made.error());

  const platform::WinPath target = folder / *canonical;
  const std::string temp_name = fmt::format("{}.{}.tmp", *canonical, new_uuid_v4());
  auto file = files.create_replacement(target, temp_name, kRecordingWriteBufferBytes);
  if (!file) return os_error(file.error());
  // Dropping `file` on any failure below deletes the temporary file.
  const std::vector<std::uint8_t> bytes = encode_recording_file(recording);
  if (auto written = (*file)->write(bytes); !written)
    return std::unexpected(IoError::custom(IoErrorKind::Other, IoError::from_os(written.error()).text()));
  if (auto flushed = (*file)->flush_to_disk(); !flushed) return os_error(flushed.error());
  if (auto moved = (*file)->replace_target(); !moved)
    return std::unexpected(IoError::custom(IoErrorKind::Other, "failed to finalize recording write"));
  return {};
}

}  // namespace vexa::recording
