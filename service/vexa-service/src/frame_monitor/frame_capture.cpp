/*
 * Runs the presentmon capture on a blocking thread and turns its records into the frame monitor's
 * samples. Records go from the blocking task over the frame channel to a coroutine on the
 * executor, which converts them and passes them on over a second channel. The caller keeps that
 * channel's receiving end and the means to pause, stop and await the capture.
 */
#include "service/vexa-service/src/frame_monitor/frame_capture.h"

#include <atomic>
#include <limits>
#include <memory>
#include <utility>

#include "libs/runtime/log.h"

namespace vexa::service::frame_monitor {

// Consumes the record: the name is moved out, the numbers are copied. Frame kinds 0 and 2 give
// non_application_frame = false, kind 1 gives true.
FrameSample frame_sample_of(framecapture::FrameRecord&& r) {
  return FrameSample{
      .process_name = std::move(r.process_name),
      .process_id = r.process_id,
      .cpu_start_qpc = r.cpu_start_qpc,
      .ms_cpu_busy = r.ms_cpu_busy,
      .ms_cpu_wait = r.ms_cpu_wait,
      .ms_gpu_latency = r.ms_gpu_latency,
      .ms_gpu_busy = r.ms_gpu_busy,
      .ms_video_busy = r.ms_video_busy,
      .ms_gpu_wait = r.ms_gpu_wait,
      .ms_display_latency = r.ms_display_latency,
      .ms_displayed_time = r.ms_displayed_time,
      .ms_input_to_display = r.ms_input_to_display,
      .avg_ms_cpu_frame = r.avg_ms_cpu_frame,
      .cpu_fps = r.cpu_fps,
      .avg_ms_gpu_time = r.avg_ms_gpu_time,
      .avg_ms_display_latency = r.avg_ms_display_latency,
      .avg_ms_displayed_time = r.avg_ms_displayed_time,
      .display_fps = r.display_fps,
      .synthetic = r.reserved_flag != 0,
      .non_application_frame = r.frame_kind != 0 && r.frame_kind != 2,
  };
}

// Takes both channel ends by value because the coroutine runs detached and must own them until its
// loop ends.
asio::awaitable<void> forward_frame_records(framecapture::FrameReceiver frames, runtime::Sender<FrameSample> samples) {
  while (auto record = co_await frames.recv()) {
    if (!samples.try_send(frame_sample_of(std::move(*record)))) break;  // the monitor is gone
  }
}

FrameCapture start_frame_capture(const asio::any_io_executor& executor, bool start_paused, FrameCaptureInputs inputs) {
  auto [frame_tx, frame_rx] = framecapture::make_frame_channel();
  auto [stop_tx, stop_rx] = framecapture::make_stop_channel();
  auto paused = std::make_shared<std::atomic<bool>>(false);
  // Set before the task is spawned, so the capture never sees the flag clear first.
  if (start_paused) {
    log::info(framecapture::kStartLogTarget, "starting presentmon in paused mode");
    paused->store(true);
  }
  // The task holds plain pointers to kit and processes, so both must be non-null and outlive it.
  auto task = runtime::spawn_blocking(
      *inputs.pool, [token = std::move(inputs.token), kit = inputs.kit, processes = inputs.processes,
                     frames = std::move(frame_tx), link = framecapture::StopLink{stop_tx, std::move(stop_rx)},
                     flag = paused, retry = std::move(inputs.retry)]() mutable {
        framecapture::start_presentmon_with_retry(std::move(token), *kit, *processes, std::move(frames),
                                                  std::move(link), std::move(flag), std::move(retry));
      });
  // With no practical capacity limit, a failed try_send means that the receiver is gone, not that
  // it is slow.
  auto [sample_tx, sample_rx] = runtime::make_channel<FrameSample>(std::numeric_limits<std::size_t>::max());
  (void)runtime::spawn(executor, forward_frame_records(std::move(frame_rx), std::move(sample_tx)));
  return FrameCapture{std::move(sample_rx), std::move(stop_tx), std::move(paused), std::move(task)};
}

}  // namespace vexa::service::frame_monitor
