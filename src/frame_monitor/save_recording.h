#pragma once
// Saving one finished recording to a file the user chose: ".csv" (any case) gets the CSV export
// (one line per frame, LF ends, the hardware sample of each frame's moment), any other extension
// the recording file the service itself writes. The bytes go to "<name>.<uuid>.tmp" beside the
// destination through a 1,000,000-byte buffer, are forced to disk, and only then replace the
// destination in one move; a failure leaves the destination as it was and removes the temporary
// file. Blocking; the command runs it on the blocking pool.

#include <expected>
#include <string>
#include <string_view>

#include "common/ipc/recording.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "src/app/own_data.h"
#include "src/frame_monitor/recordings.h"

namespace vexa::app::frame_monitor {

inline constexpr std::string_view kCsvHeader =
    "cpu_start,cpu_busy,cpu_wait,gpu_latency,gpu_busy,video_busy,gpu_wait,display_latency,displayed_time,"
    "click_to_photon_latency,average_cpu_fps";

// Shortest text that reads back as the same float, never in exponent form ("16.5", "60",
// "0.001"); "NaN", "inf", "-inf".
[[nodiscard]] std::string csv_number(float v);
// The whole CSV export of a recording (tests; the save streams the same lines).
[[nodiscard]] std::expected<std::string, std::string> recording_csv(const ipc::Recording& recording);

inline constexpr std::string_view kRecordingNotFound = "recording not found";

// Nothing on success, else the error text. The recording is the map's when the map holds it in
// full; else (not in the map, or held for its details only) the one saved under its id in
// `recordings_folder`, read whole; an id that names neither is kRecordingNotFound. The path is a
// destination (own_data.h) judged before anything else: its refusal or folder text comes first;
// a folder that cannot be opened is "failed to create file" where the file would be made.
[[nodiscard]] std::expected<void, std::string> save_recording_to_path(platform::FileSystem& files,
                                                                      const RecordingsMap& recordings,
                                                                      const platform::WinPath& recordings_folder,
                                                                      std::string_view id, std::string_view path,
                                                                      const OwnData& own);

}  // namespace vexa::app::frame_monitor
