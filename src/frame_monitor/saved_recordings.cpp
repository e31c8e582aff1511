#include "src/frame_monitor/saved_recordings.h"

#include "common/recording/recording_id.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/app/app.h"

namespace vexa::app {

void load_saved_recordings(platform::FileSystem& files, const platform::WinPath& recordings_folder,
                           SavedRecordings& saved) {
  std::unique_lock lock(saved.mu);
  auto entries = files.list_directory(recordings_folder);
  if (!entries) {
    if (entries.error().code == platform::win::kFileNotFound || entries.error().code == platform::win::kPathNotFound)
      log::debug(kTarget, "no saved recordings found");
    else
      log::error(kTarget, "load recordings failed {}", platform::windows_error_text(entries.error()));
    return;
  }
  for (const auto& entry : *entries) {
    if (entry.is_directory || !is_utf8(entry.name)) continue;
    // The recording writer's temporary files end in ".tmp"; older ones began with it.
    if (entry.name.starts_with(".tmp") || entry.name.ends_with(".tmp")) continue;
    auto id = recording::validate_recording_id(entry.name);
    if (!id) continue;
    // Only a plain file is a recording: a link named like one (to anything) is passed over.
    auto attributes = files.attributes(recordings_folder.join(entry.name));
    if (!attributes || attributes->reparse_point || attributes->directory) continue;
    saved.ids.push_back(std::move(*id));
  }
}

}  // namespace vexa::app
