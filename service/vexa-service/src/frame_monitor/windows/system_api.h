#pragma once
// The frame monitor's reach into Windows: the capture start over the frame-capture kit (the capture
// task on a blocking thread, frames forwarded as samples) and the file work in a client's name.
// Built once by the service's main and handed to `run_frame_monitor`.
//
// Log target of the capture start: vexa_service::frame_monitor::windows::system_api.

#include <memory>

#include <asio.hpp>

#include "libs/platform/frame_presents.h"
#include "libs/platform/processes.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "service/vexa-service/src/frame_monitor/windows/actor_state.h"

namespace vexa::service::frame_monitor::windows {

struct CapturePlatform {
  std::shared_ptr<platform::FramePresents> kit;
  std::shared_ptr<platform::Processes> processes;
  runtime::BlockingPool* pool = nullptr;
};

// Starts the one capture of the monitor's run: the retries stop early once `token` is cancelled.
// The platform objects must outlive the capture task.
[[nodiscard]] CaptureStarter capture_starter(asio::any_io_executor executor, runtime::CancellationToken token,
                                             CapturePlatform platform);

}  // namespace vexa::service::frame_monitor::windows
