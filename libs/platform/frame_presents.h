#pragma once
// Frame presentation events of every process that presents frames, as the frame-capture kit
// reports them from its event-tracing session: one present event per Present call (with the GPU
// work and the display of its frame once they are known) and a process event per process start
// and stop. All times are performance-counter ticks (win_time.h), 0 meaning "not known"; the
// durations are tick counts.
//
// Present events are handed out as shared references: the capture keeps some of them (a chain's
// last present, presents that wait for the next displayed one) while newer ones arrive.
//
// The facility: `FramePresents` loads the display driver's event manifest (TDH) and makes kit
// consumers; a `FramePresentConsumer` owns one real-time event-tracing session. One thread runs
// `process_trace`, which feeds the session's events to the kit until the session stops (by
// `stop_session`, or by name from elsewhere); another takes the kit's queued events in batches.
// Statuses are Win32 numbers (0 success, 183 a session of that name exists, 4201 no such session).
// Consumers are thread-safe.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

// How the screen showed (part of) a present's frame.
struct DisplayEntry {
  // 0 application frame, 2 application frame repeated (both "application entries"), 3 a repeat
  // the compositor added, 1 and others: frames the application did not render.
  std::uint32_t kind = 0;
  std::uint64_t screen_qpc = 0;
  friend bool operator==(const DisplayEntry&, const DisplayEntry&) = default;
};

// The CPU and GPU timing of a present.
struct PresentTiming {
  std::uint64_t start_qpc = 0;        // the Present call began
  std::uint64_t time_in_present = 0;  // ticks spent inside the call
  std::uint64_t gpu_start_qpc = 0;    // the GPU began the frame's work
  std::uint64_t ready_qpc = 0;        // the GPU finished it
  std::uint64_t gpu_busy = 0;         // ticks the GPU was busy with it
  std::uint64_t gpu_video_busy = 0;   // ticks of those on the video engine
  friend bool operator==(const PresentTiming&, const PresentTiming&) = default;
};

// Final state of a present.
inline constexpr std::uint32_t kPresentDisplayed = 1;

struct PresentEvent {
  std::uint32_t process_id = 0;
  std::uint64_t swap_chain = 0;
  PresentTiming timing;
  // Filled for some presents: when its start is non-zero it replaces `timing` in the CPU and GPU
  // metrics, and gives the next frame its CPU start.
  PresentTiming second_timing;
  std::uint64_t app_sim_start_qpc = 0;      // application-reported simulation start
  std::uint64_t latency_sim_start_qpc = 0;  // simulation start of the latency markers
  std::uint64_t latency_input_qpc = 0;      // input time of the latency markers
  std::uint64_t input_qpc = 0;              // input time the kit attributes to the present
  std::uint64_t flip_delay = 0;             // ticks, from the display driver's flip events
  std::uint32_t final_state = 0;            // kPresentDisplayed when the frame was shown
  bool is_lost = false;
  bool failed = false;                  // the kit's second failure flag
  std::vector<DisplayEntry> displayed;  // in screen order
};

// A process started (`is_start`) or ended.
struct ProcessEvent {
  std::u16string image_name;  // file name of the image
  std::uint64_t qpc = 0;
  std::uint32_t process_id = 0;
  bool is_start = false;
  friend bool operator==(const ProcessEvent&, const ProcessEvent&) = default;
};

class FramePresentConsumer {
 public:
  virtual ~FramePresentConsumer() = default;
  // Starts the real-time session `name` (no trace file).
  [[nodiscard]] virtual std::uint32_t start_session(std::u16string_view name) = 0;
  // Stops the session `name`, also one another program left running.
  [[nodiscard]] virtual std::uint32_t stop_session_by_name(std::u16string_view name) = 0;
  // Turns the providers off and stops and closes this consumer's session; `process_trace` returns.
  virtual void stop_session() = 0;
  [[nodiscard]] virtual bool is_real_time() const = 0;
  [[nodiscard]] virtual std::uint64_t qpc_frequency() const = 0;
  // ProcessTrace: blocks the calling thread while the session runs.
  [[nodiscard]] virtual std::uint32_t process_trace() = 0;
  // Every event queued since the last call, in arrival order.
  [[nodiscard]] virtual std::vector<ProcessEvent> take_process_events() = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<PresentEvent>> take_present_events() = 0;
};

class FramePresents {
 public:
  virtual ~FramePresents() = default;
  // TdhLoadManifestFromMemory / TdhUnloadManifestFromMemory.
  [[nodiscard]] virtual std::uint32_t load_manifest(std::span<const std::uint8_t> manifest) = 0;
  [[nodiscard]] virtual std::uint32_t unload_manifest(std::span<const std::uint8_t> manifest) = 0;
  [[nodiscard]] virtual std::unique_ptr<FramePresentConsumer> make_consumer() = 0;
};

}  // namespace vexa::platform
