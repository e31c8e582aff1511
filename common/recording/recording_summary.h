#pragma once
// Keeping a recording consistent while it is recorded and when it is loaded: its mean frame rate
// with the away periods left out, the away periods themselves, the performance counter, and
// whether a frame belongs to it. Each function works on a recording that one task owns at a time.

#include <cstdint>
#include <string_view>

#include "common/ipc/recording.h"
#include "common/text/process_key.h"

namespace vexa::recording {

// When no usable frequency is stored: the grace after an away period, and ticks per second.
inline constexpr std::uint64_t kDefaultAwayGraceTicks = 5'000'000;
inline constexpr double kDefaultTicksPerSecond = 10'000'000.0;

// QueryPerformanceCounter and QueryPerformanceFrequency; a value whose call fails is 0.
struct QpcReading {
  std::uint64_t counter = 0;
  std::uint64_t frequency = 0;
};
[[nodiscard]] QpcReading qpc_now();

// Rewrites `summary_floats` [0] (the averaged CPU fps: the mean frame time over the frames that do
// not overlap an away period, each period extended by half a second but never past `stopped`),
// and with `refresh_frequency` [1] (this machine's counter frequency). A list that holds neither
// a title nor a boost block after [1] is cut to two entries.
void refresh_recording_summary(ipc::Recording& recording, bool refresh_frequency);

// Appends [start, end) to the away periods when start < end.
void push_away_range(ipc::Recording& recording, std::uint64_t start_qpc, std::uint64_t end_qpc);

// The frame's process is the recording's: by id for a Pid filter, by process key for a Name.
[[nodiscard]] bool recording_matches_frame(const ipc::Recording& recording, std::uint32_t process_id,
                                           std::string_view process_name);
// The same with the frame's process key already taken, the recording's through `keys`.
[[nodiscard]] bool recording_matches_frame_key(const ipc::Recording& recording, std::uint32_t process_id,
                                               std::string_view process_key, text::ProcessKeyCache& keys);

}  // namespace vexa::recording
