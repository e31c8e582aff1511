#pragma once
// The service's side of a capture: the callbacks of `start_presentmon` over three shared objects,
// and the start loop with retries.
//
//   frame channel  unbounded; the output thread moves each FrameRecord in (never waits), the
//                  service's forwarding task receives them asynchronously.
//   stop channel   unbounded units. The frame monitor keeps one sending end for `stop_presentmon`;
//                  the capture task holds a sending and a receiving end (`StopLink`). A unit sent
//                  while no capture waits stays queued for the next `wait_for_stop`.
//   pause flag     an atomic bool the frame monitor writes; the output thread reads it each cycle.
//
// Channel failures carry these texts: "send to a half closed channel" (no receiving end left),
// "send to a closed channel", "receive from a half closed channel" (nothing queued and no sending
// end left), "receive from a closed channel".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "libs/framecapture/capture_session.h"
#include "libs/framecapture/frame_record.h"
#include "libs/platform/frame_presents.h"
#include "libs/platform/processes.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"

namespace vexa::framecapture {

inline constexpr std::string_view kCaptureLogTarget = "vexa_framecapture::bridge";
inline constexpr std::string_view kStartLogTarget = "vexa_service::frame_monitor::windows::system_api";
inline constexpr int kStartAttempts = 6;
inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};  // doubles after each attempt
inline constexpr std::chrono::milliseconds kRetrySlice{100};       // the token is checked this often

using PauseFlag = std::shared_ptr<std::atomic<bool>>;
using FrameSender = runtime::Sender<FrameRecord>;
using FrameReceiver = runtime::Receiver<FrameRecord>;

// The frame channel: unbounded, so the output thread never waits.
[[nodiscard]] std::pair<FrameSender, FrameReceiver> make_frame_channel();

namespace detail {
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t queued = 0;   // guarded by mu
  std::size_t senders = 0;    // guarded by mu
  std::size_t receivers = 0;  // guarded by mu
  bool closed = false;        // guarded by mu
};
}  // namespace detail

// A sending end of the stop channel. Copies count; a send never blocks.
class StopSender {
 public:
  StopSender(const StopSender& o);
  StopSender(StopSender&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  StopSender& operator=(StopSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~StopSender();
  [[nodiscard]] std::expected<void, std::string> send() const;

 private:
  friend std::pair<StopSender, class StopReceiver> make_stop_channel();
  explicit StopSender(std::shared_ptr<detail::StopState> state);
  std::shared_ptr<detail::StopState> state_;
};

// The receiving end; `recv` blocks its thread until a unit arrives.
class StopReceiver {
 public:
  StopReceiver(const StopReceiver& o);
  StopReceiver(StopReceiver&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  StopReceiver& operator=(StopReceiver o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~StopReceiver();
  [[nodiscard]] std::expected<void, std::string> recv() const;
  // Closes the channel for every end: waiting and later receives and sends fail.
  void close() const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_channel();
  explicit StopReceiver(std::shared_ptr<detail::StopState> state);
  std::shared_ptr<detail::StopState> state_;
};

[[nodiscard]] std::pair<StopSender, StopReceiver> make_stop_channel();

// What the capture task holds of the stop channel.
struct StopLink {
  StopSender sender;
  StopReceiver receiver;
};

// Sends one unit and drops `sender`; never blocks.
[[nodiscard]] std::expected<void, std::string> stop_presentmon(StopSender sender);

// The callbacks of one capture task over its channel ends and the pause flag.
class BridgeCallbacks final : public CaptureCallbacks {
 public:
  BridgeCallbacks(FrameSender frames, StopLink stop, PauseFlag paused)
      : frames_(std::move(frames)), stop_(std::move(stop)), paused_(std::move(paused)) {}
  void send_data_frame(FrameRecord&& record) override;
  bool capture_paused() override { return paused_->load(std::memory_order_relaxed); }
  void send_stop() override;
  void wait_for_stop() override;
  void capture_log(int level, const char* text) override;

 private:
  FrameSender frames_;
  StopLink stop_;
  PauseFlag paused_;
};

// Level 0 and 1 error, 2 warning, 3 info, 4 debug, above trace; invalid UTF-8 is replaced.
void capture_log(int level, const char* text);

struct RetryOptions {
  // Waits one slice of a pause between attempts (at most kRetrySlice); tests pass their own.
  std::function<void(std::chrono::milliseconds)> wait_slice;
  CaptureOptions capture;
};

// Up to six attempts of `start_presentmon`, 100 × 2^(n−1) ms apart, until one ends normally, the
// sixth fails or the token is cancelled (checked before each attempt and each slice of a pause).
// Logs its outcome under kStartLogTarget; finishing drops the channel ends it was given.
void start_presentmon_with_retry(runtime::CancellationToken token, platform::FramePresents& kit,
                                 platform::Processes& processes, FrameSender frames, StopLink stop, PauseFlag paused,
                                 RetryOptions options = {});

}  // namespace vexa::framecapture
