/*
 * Packs the executor, token and platform into a callable that starts a frame capture, building
 * fresh inputs on each call.
 */
#include "service/vexa-service/src/frame_monitor/windows/system_api.h"

#include <utility>

namespace vexa::service::frame_monitor::windows {

CaptureStarter capture_starter(asio::any_io_executor executor, runtime::CancellationToken token,
                               CapturePlatform platform) {
  // The closure shares ownership of `kit` and `processes` but hands out raw pointers, so those
  // last only while some owner remains; `pool` is not owned.
  return [executor = std::move(executor), token = std::move(token), platform = std::move(platform)](bool start_paused) {
    return start_frame_capture(executor, start_paused,
                               FrameCaptureInputs{.token = token,
                                                  .kit = platform.kit.get(),
                                                  .processes = platform.processes.get(),
                                                  .pool = platform.pool,
                                                  .retry = {}});
  };
}

}  // namespace vexa::service::frame_monitor::windows
