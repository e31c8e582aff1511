#pragma once
// The frame capture's session layer: one blocking call, `start_presentmon`, that measures every
// process presenting frames until its caller asks it to stop.
//
//   calling thread   loads the display driver's manifest, starts the real-time session
//                    "VexaFrameMonitor", starts the two threads below, then blocks in
//                    `wait_for_stop`; afterwards stops the session, joins both threads and
//                    returns the result code.
//   consumer thread  runs the kit's ProcessTrace; when the session ends by itself (stopped from
//                    outside) it signals stop.
//   output thread    every cycle (100 ms): takes the kit's process and present events, checks
//                    tracked processes for an exit, reads the pause flag (a change drops every
//                    swap chain), and, unless paused, turns presents into `FrameRecord`s
//                    (frame_metrics.h) handed to `send_data_frame`. It owns all metrics state.
//
// Stop is signalled at most once between the two worker threads (a compare-and-swap of
// stop-requested); a failure in either thread ends it with its error code and signals stop. Only
// one capture runs in a process at a time: a second call while one runs returns 5.
//
// On this machine thread descriptions become thread names of at most 15 characters, and the
// consumer thread keeps the normal priority (Linux gives a normal process no time-critical class).

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "libs/framecapture/frame_record.h"
#include "libs/platform/frame_presents.h"
#include "libs/platform/processes.h"

namespace vexa::framecapture {

inline constexpr std::u16string_view kCaptureSessionName = u"VexaFrameMonitor";
inline constexpr std::chrono::milliseconds kOutputCycle{100};

// Result codes of start_presentmon.
inline constexpr int kCaptureStopped = 0;  // ran and stopped (asked to, or the session ended)
inline constexpr int kSessionStartFailed = 1;
inline constexpr int kSessionRestartFailed = 2;  // a session of the name existed, was stopped, and the retry failed
inline constexpr int kConsumerFailed = 3;
inline constexpr int kOutputFailed = 4;
inline constexpr int kCaptureCallFailed = 5;

// Log levels of capture_log.
inline constexpr int kCaptureLogError = 0;
inline constexpr int kCaptureLogWarn = 2;
inline constexpr int kCaptureLogInfo = 3;
inline constexpr int kCaptureLogDebug = 4;

// What a callback throws on failure; its text is what gets logged.
struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The caller's side of a capture (capture_bridge.h is the service's). Called from the calling,
// consumer and output threads; implementations are thread-safe.
class CaptureCallbacks {
 public:
  virtual ~CaptureCallbacks() = default;
  // Takes one record; never blocks. Throws CaptureError.
  virtual void send_data_frame(FrameRecord&& record) = 0;
  virtual bool capture_paused() = 0;
  // Makes a pending or later `wait_for_stop` return. Throws CaptureError.
  virtual void send_stop() = 0;
  // Blocks until stop is signalled. Throws CaptureError.
  virtual void wait_for_stop() = 0;
  // One log line; `text` is NUL-terminated (null logs nothing).
  virtual void capture_log(int level, const char* text) = 0;
};

struct CaptureOptions {
  std::chrono::milliseconds output_cycle = kOutputCycle;
};

[[nodiscard]] int start_presentmon(platform::FramePresents& kit, platform::Processes& processes,
                                   CaptureCallbacks& callbacks, CaptureOptions options = {});

}  // namespace vexa::framecapture
