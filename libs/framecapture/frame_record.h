#pragma once
// `FrameRecord`: one displayed frame, or one present that was not displayed, of any process that
// presents frames, as the frame capture hands it to its caller. Times are performance-counter
// ticks, `ms_` values milliseconds (0 when the frame gives no value), the six f32 values the
// running averages of the frame's swap chain as they stood before this frame.

#include <cstdint>
#include <string>

namespace vexa::framecapture {

struct FrameRecord {
  std::string process_name;  // image file name, UTF-8; "<unknown>" when it could not be read
  std::uint32_t process_id = 0;
  std::uint8_t reserved_flag = 0;   // always 0 from the capture
  std::uint8_t frame_kind = 0;      // low byte of the reported display entry's kind; 0 without entries
  std::uint64_t cpu_start_qpc = 0;  // 0 when the swap chain had no earlier present
  double ms_cpu_busy = 0;           // CPU start to the Present call
  double ms_cpu_wait = 0;           // inside the Present call
  double ms_gpu_latency = 0;        // CPU start to the GPU's start
  double ms_gpu_busy = 0;
  double ms_video_busy = 0;
  double ms_gpu_wait = 0;         // GPU start to ready, less GPU busy, at least 0
  double ms_display_latency = 0;  // CPU start to the screen
  double ms_displayed_time = 0;   // on screen until the next frame
  double ms_input_to_display = 0;
  double ms_pc_latency = 0;
  double ms_between_sim_starts = 0;
  double ms_flip_delay = 0;
  float avg_ms_cpu_frame = 0;
  float cpu_fps = 0;  // 1000 / avg_ms_cpu_frame + 0.05, or 0
  float avg_ms_gpu_time = 0;
  float avg_ms_display_latency = 0;
  float avg_ms_displayed_time = 0;
  float display_fps = 0;  // 1000 / avg_ms_displayed_time + 0.05, or 0
  friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

}  // namespace vexa::framecapture
