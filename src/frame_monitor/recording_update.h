#pragma once
// The `recording_update` payload: one object per recording of the map, with the title (packed in
// the extra floats, else the known game's title for a name filter), the boost summary block, the
// away periods and the cached icon of the recorded executable. Reads the option store, never
// writes it. Log target "VEXA::frame_monitor".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/runtime/store.h"
#include "libs/shell/shell.h"
#include "src/frame_monitor/recordings.h"

namespace vexa::app::frame_monitor {

inline constexpr std::string_view kLogTarget = "VEXA::frame_monitor";
inline constexpr std::string_view kExePathKeyPrefix = "pid_exe_path:";
inline constexpr std::string_view kRecordingUpdateEvent = "recording_update";

// "pid_exe_path:" + the recording's Unix-seconds timestamp.
[[nodiscard]] std::string exe_path_key(std::int64_t timestamp);
// "pid_exe_path:" + the recording id (written beside the timestamp key, read first).
[[nodiscard]] std::string exe_path_key(std::string_view recording_id);

// `available_games`: the known games' JSON object, process key -> {"title", "creation_time"}.
[[nodiscard]] std::string serialize_recording_update(const RecordingSnapshotMap& recordings,
                                                     const json::Value& available_games, const store::Tree* tree);
// The payload emitted as `recording_update` to every window; the shell's error on failure.
[[nodiscard]] std::expected<void, std::string> emit_recording_update(shell::Shell& shell,
                                                                     const RecordingSnapshotMap& recordings,
                                                                     const json::Value& available_games,
                                                                     const store::Tree* tree);

}  // namespace vexa::app::frame_monitor
