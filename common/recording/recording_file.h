#pragma once
// Recording files: one file per recording in the user's recordings folder, named by the canonical
// recording id, holding the 27 fields of `Recording` in the codec's fixed-width form (integers at
// their natural width, u64 counts and lengths, no header), at most 128 MiB.
//
// The service's persistence jobs call these on a blocking thread while acting as the requesting
// user, so the user's own rights decide what may be read and written; the desktop program reads
// the same files. Failures are I/O errors: InvalidInput for a bad id, InvalidData for content
// this code refuses, Other for the final move and for encoding, the operating system's own for
// open, read, folder creation, file creation, flush and sync (a missing file stays NotFound, so
// a caller can tell a deleted recording apart). Refused timestamps and re-saves are also logged
// at WARN under "common::recording". Synchronous; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/ipc/recording.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::recording {

inline constexpr std::uint64_t kMaxRecordingFileBytes = 134'217'728;
inline constexpr std::size_t kRecordingWriteBufferBytes = 1'000'000;
inline constexpr std::string_view kRecordingLogTarget = "common::recording";

// Which save this is; both carry the recording id (any accepted form).
struct RecordingSaveMode {
  enum class Kind : std::uint8_t {
    Save,    // the first save of a finished recording
    Resave,  // writing it again after its title or boost summary changed
  };
  Kind kind = Kind::Save;
  std::string id;
};

// An empty recording of `process_filter` (a Name filter is stored as its process key + ".exe").
[[nodiscard]] ipc::Recording new_recording(ipc::ProcessFilter process_filter, std::int64_t timestamp,
                                           std::optional<std::uint64_t> duration);
// A copy without the per-frame lists and hardware samples, marked details-only (never re-saved).
[[nodiscard]] ipc::Recording make_details_only(const ipc::Recording& recording);

// The file's bytes, and the checked decoding of them (size, codec, trailing bytes), without the
// checks of the recording's content.
[[nodiscard]] std::vector<std::uint8_t> encode_recording_file(const ipc::Recording& recording);
[[nodiscard]] std::expected<ipc::Recording, diagnostics::IoError> decode_recording_file(
    std::span<const std::uint8_t> bytes);

// Reads, checks and returns one recording; with `details_only`, its details-only copy.
[[nodiscard]] std::expected<ipc::Recording, diagnostics::IoError> load_recording_file(platform::FileSystem& files,
                                                                                      const platform::WinPath& folder,
                                                                                      std::string_view id,
                                                                                      bool details_only);

// Writes the recording through a temporary file ("<id>.<uuid>.tmp") moved over the target, so an
// earlier file of that id is replaced whole or left untouched. Creates the folder when missing.
[[nodiscard]] std::expected<void, diagnostics::IoError> save_recording_file(platform::FileSystem& files,
                                                                            const ipc::Recording& recording,
                                                                            const platform::WinPath& folder,
                                                                            const RecordingSaveMode& mode);

}  // namespace vexa::recording
