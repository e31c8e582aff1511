#pragma once
// Two one-shot tasks of the setup: the background-service push (the stored choice whether the
// service keeps running in the background, sent through the service request queue) and the
// discovery of saved recordings (the frame monitor's, src/frame_monitor/saved_recordings.h). They
// report only through the log.

#include "common/ipc/client_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "src/frame_monitor/saved_recordings.h"

namespace vexa::app {

// Waits for room in the queue (or the end of the program); a closed queue drops the message
// silently.
[[nodiscard]] asio::awaitable<void> push_background_service_flag(runtime::Sender<ipc::ClientMessage> queue,
                                                                 bool enabled, runtime::CancellationToken token);

}  // namespace vexa::app
