#pragma once
// The rules every stored recording meets, checked when a recording file is loaded and before it is
// saved: the per-frame lists, and the start and stop times. The desktop program reads recordings
// with the same rules. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/ipc/recording.h"

namespace vexa::recording {

// The parallel per-frame lists have one entry per frame (`cpu_wait` may also be empty: files
// written before it existed), hold finite values of at least 0, and every frame's CPU duration
// (`cpu_busy` + `cpu_wait` in single precision) is 0 or large enough that 1000 / duration stays
// finite. The first failure's text, or nothing.
[[nodiscard]] std::optional<std::string_view> validate_recording_frame_metrics(const ipc::Recording& recording);

// What the start and stop times are checked for.
enum class TimestampCheck : std::uint8_t {
  Load,    // both present, started < stopped
  Resave,  // the same
  Save,    // also: stopped not in the future, started within 365 days of now
};

// The reason text (for the log) when the times fail, else nothing. `now_qpc` and `qpc_frequency`
// are read when the save began; only `Save` looks at them.
[[nodiscard]] std::optional<std::string_view> check_recording_timestamps(const ipc::Recording& recording,
                                                                         TimestampCheck check,
                                                                         std::uint64_t now_qpc = 0,
                                                                         std::uint64_t qpc_frequency = 0);

}  // namespace vexa::recording
