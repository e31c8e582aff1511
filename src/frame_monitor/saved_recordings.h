#pragma once
// The discovery of saved recordings, a one-shot task of the setup: the recording files in
// <LocalAppData>\VexaDigital\FrameMonitor, listed into `SavedRecordings`. It reports only through
// the log.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::app {

inline constexpr std::string_view kRecordingsFolderName = "FrameMonitor";

// The ids of the saved recordings; the discovery holds the write lock until the list is whole.
struct SavedRecordings {
  std::shared_mutex mu;
  std::vector<std::string> ids;
};

// The discovery's body (blocking): a plain file (not a link, whatever it points to) whose name
// does not begin or end with ".tmp" and is a recording id adds that id; everything else is
// passed over.
void load_saved_recordings(platform::FileSystem& files, const platform::WinPath& recordings_folder,
                           SavedRecordings& saved);

}  // namespace vexa::app
