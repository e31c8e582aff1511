#pragma once
// The frame monitor's start of the capture: the capture task on a blocking thread with its retries,
// the pause flag and stop channel the monitor keeps, and the forwarding task that hands each
// captured frame to the monitor as a `FrameSample`.

#include <cstdint>
#include <string>

#include <asio.hpp>

#include "libs/framecapture/capture_bridge.h"
#include "libs/framecapture/frame_record.h"
#include "libs/platform/frame_presents.h"
#include "libs/platform/processes.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"

namespace vexa::service::frame_monitor {

// One frame as the frame monitor reads it: the first nine metrics of the capture's record and its
// six running values, unchanged.
struct FrameSample {
  std::string process_name;
  std::uint32_t process_id = 0;
  std::uint64_t cpu_start_qpc = 0;
  double ms_cpu_busy = 0;
  double ms_cpu_wait = 0;
  double ms_gpu_latency = 0;
  double ms_gpu_busy = 0;
  double ms_video_busy = 0;
  double ms_gpu_wait = 0;
  double ms_display_latency = 0;
  double ms_displayed_time = 0;
  double ms_input_to_display = 0;
  float avg_ms_cpu_frame = 0;
  float cpu_fps = 0;
  float avg_ms_gpu_time = 0;
  float avg_ms_display_latency = 0;
  float avg_ms_displayed_time = 0;
  float display_fps = 0;
  bool synthetic = false;              // the monitor's own tick samples; never a captured frame
  bool non_application_frame = false;  // the record's frame kind is neither 0 nor 2
  friend bool operator==(const FrameSample&, const FrameSample&) = default;
};

[[nodiscard]] FrameSample frame_sample_of(framecapture::FrameRecord&& record);

// Moves every record of `frames` into `samples`, in arrival order, until the capture's frame
// channel has no sender left or nobody receives the samples; then drops `samples`, which ends the
// monitor's stream.
asio::awaitable<void> forward_frame_records(framecapture::FrameReceiver frames, runtime::Sender<FrameSample> samples);

struct FrameCaptureInputs {
  runtime::CancellationToken token;  // consulted between start attempts only
  platform::FramePresents* kit = nullptr;
  platform::Processes* processes = nullptr;
  runtime::BlockingPool* pool = nullptr;
  framecapture::RetryOptions retry;  // tests shorten the capture cycle and the pauses
};

// What the frame monitor keeps of a running capture.
struct FrameCapture {
  runtime::Receiver<FrameSample> samples;  // ends when the capture task has finished
  framecapture::StopSender stop;           // for `stop_presentmon`
  framecapture::PauseFlag paused;
  runtime::TaskHandle<void> task;  // the capture task; awaited after the stop
};

// Creates the channels and the pause flag (set, with an info line, when `start_paused`), runs
// `start_presentmon_with_retry` on a blocking thread of `inputs.pool` and spawns the forwarding
// task on `executor`, which nobody awaits.
[[nodiscard]] FrameCapture start_frame_capture(const asio::any_io_executor& executor, bool start_paused,
                                               FrameCaptureInputs inputs);

}  // namespace vexa::service::frame_monitor
