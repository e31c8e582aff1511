#pragma once
// Two one-shot tasks of the setup: the background-service push (the stored choice whether the
// service keeps running in the background, sent through the service request queue) and the
// discovery of saved recordings (the recording files in <LocalAppData>\VexaDigital\FrameMonitor,
// listed into `SavedRecordings`). They report only through the log.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/ipc/client_message.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"

namespace vexa::app {

inline constexpr std::string_view kRecordingsFolderName = "FrameMonitor";

// The ids of the saved recordings; the discovery holds the write lock until the list is whole.
struct SavedRecordings {
  std::shared_mutex mu;
  std::vector<std::string> ids;
};

// Waits for room in the queue (or the end of the program); a closed queue drops the message
// silently.
[[nodiscard]] asio::awaitable<void> push_background_service_flag(runtime::Sender<ipc::ClientMessage> queue,
                                                                 bool enabled, runtime::CancellationToken token);

// The discovery's body (blocking): a plain file (not a link, whatever it points to) whose name
// does not begin or end with ".tmp" and is a recording id adds that id; everything else is
// passed over.
void load_saved_recordings(platform::FileSystem& files, const platform::WinPath& recordings_folder,
                           SavedRecordings& saved);

}  // namespace vexa::app
