#pragma once
// The desktop's copy of every recording the service told it about: the recordings map from
// recording id to `RecordingSnapshot`, an immutable shared value built once when the record
// arrives (the values the statistics, the chart and the front-end need are derived then, never on
// a query).
//
// Writers: only the service pipe client's intake (it builds snapshots before it takes the write
// lock, so the lock is held for the insertion only). Readers take the shared lock, copy what
// they need (a snapshot handle is a reference count) and let go before any slow work.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ipc/recording.h"
#include "common/ipc/server_message.h"

namespace vexa::app::frame_monitor {

inline constexpr std::uint64_t kDefaultQpcFrequency = 10'000'000;

struct RecordingSnapshotValue {
  ipc::Recording record;
  std::uint64_t length = 0;  // frames: the record's own for a full record, the announced count otherwise
  // One byte per frame, 1 = the frame counts, 0 = it overlaps an away period; empty: every frame counts.
  std::vector<std::uint8_t> frame_flags;
  std::vector<std::pair<float, float>> away_ranges_seconds;  // merged, from the recording's start
  std::optional<double> time_away_seconds;                   // present only when above 0
  bool display_data = false;                                 // two or more frames reached the screen
};
using RecordingSnapshot = std::shared_ptr<const RecordingSnapshotValue>;
using RecordingSnapshotMap = std::unordered_map<std::string, RecordingSnapshot>;

// Shared state `recordings`: recording id (lower-case hyphenated UUID) -> snapshot.
struct RecordingsMap {
  mutable std::shared_mutex mu;
  RecordingSnapshotMap by_id;

  [[nodiscard]] RecordingSnapshotMap copy() const {
    std::shared_lock lock(mu);
    return by_id;
  }
  [[nodiscard]] RecordingSnapshot find(const std::string& id) const {
    std::shared_lock lock(mu);
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  }
};

// Element 1 of the extra floats when finite and at least 1, truncated; else 10,000,000.
[[nodiscard]] std::uint64_t recording_qpc_frequency(std::span<const float> extra_floats);

// The derived values of one record (time away, merged away ranges widened by half a second up
// to the stop time, per-frame flags, display-data flag). Pure.
[[nodiscard]] RecordingSnapshot build_recording_snapshot(ipc::Recording record, std::uint64_t length);
// An announced recording (service message 27) without frame data.
[[nodiscard]] std::pair<std::string, RecordingSnapshot> recording_snapshot_from_progress(
    const ipc::server::RecordingProgress& progress);
// True at the first recording with no stop time that is not finished.
[[nodiscard]] bool any_recording_in_progress(const RecordingsMap& recordings);

// The title packed in the extra floats (element 2 a whole byte count of 1 to 4096), or nothing.
[[nodiscard]] std::optional<std::string> read_extra_floats_text(std::span<const float> extra_floats);

}  // namespace vexa::app::frame_monitor

namespace vexa::app {
using frame_monitor::RecordingsMap;  // a shared state object of the program
}  // namespace vexa::app
