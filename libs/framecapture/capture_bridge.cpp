/*
 * Connects a capture to the service through a frame channel, a stop channel and a pause flag, and
 * repeats the start when it fails. The stop channel is a counter under a mutex: senders raise it,
 * a receiver waits for it and lowers it, and counts of living ends tell when the other side is
 * gone. BridgeCallbacks turns channel failures into CaptureError exceptions for the capture code.
 * The retry loop keeps one set of callbacks for its attempts, so a stop unit queued between two
 * attempts ends the next one.
 */
#include "libs/framecapture/capture_bridge.h"

#include <cstring>
#include <limits>
#include <thread>

#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"

namespace vexa::framecapture {

std::pair<FrameSender, FrameReceiver> make_frame_channel() {
  // The largest possible capacity stands for unbounded, so try_send does not fail for lack of
  // room.
  return runtime::make_channel<FrameRecord>(std::numeric_limits<std::size_t>::max());
}

StopSender::StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mu);
  ++state_->senders;
}
// Delegates so that the copy is counted as well. The source must not be moved-from, because the
// delegated constructor locks its state.
StopSender::StopSender(const StopSender& o) : StopSender(o.state_) {}
StopSender::~StopSender() {
  // A moved-from end has no state and gave its count to the new owner, so it must not lower it
  // again.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    --state_->senders;
  }
  // If this was the last sender, a blocked recv has to wake and report the half closed channel.
  state_->cv.notify_all();
}

std::expected<void, std::string> StopSender::send() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return std::unexpected(std::string("send to a closed channel"));
    if (state_->receivers == 0) return std::unexpected(std::string("send to a half closed channel"));
    ++state_->queued;
  }
  state_->cv.notify_all();
  return {};
}

StopReceiver::StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mu);
  ++state_->receivers;
}
StopReceiver::StopReceiver(const StopReceiver& o) : StopReceiver(o.state_) {}
// Needs no notification: recv does not wait on the receiver count, and send does not wait at all.
StopReceiver::~StopReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  --state_->receivers;
}

std::expected<void, std::string> StopReceiver::recv() const {
  std::unique_lock lock(state_->mu);
  // Units already queued are still delivered after the last sender has gone, since an empty queue
  // is tested last. Closing is tested first, so it discards whatever is queued.
  state_->cv.wait(lock, [&] { return state_->closed || state_->queued > 0 || state_->senders == 0; });
  if (state_->closed) return std::unexpected(std::string("receive from a closed channel"));
  if (state_->queued == 0) return std::unexpected(std::string("receive from a half closed channel"));
  --state_->queued;
  return {};
}

void StopReceiver::close() const {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->cv.notify_all();
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

// The sender is dropped on return, even if it was the last one; the unit it queued can still be
// received.
std::expected<void, std::string> stop_presentmon(StopSender sender) { return sender.send(); }

void BridgeCallbacks::send_data_frame(FrameRecord&& record) {
  // Unbounded: only a missing receiver can refuse the record.
  if (!frames_.try_send(std::move(record))) throw CaptureError("send to a half closed channel");
}

void BridgeCallbacks::send_stop() {
  if (auto sent = stop_.sender.send(); !sent) throw CaptureError(sent.error());
}

// The callbacks hold a sender of their own, so the sender count cannot reach zero while they live.
// A wait therefore fails only once the channel is closed.
void BridgeCallbacks::wait_for_stop() {
  if (auto got = stop_.receiver.recv(); !got) throw CaptureError(got.error());
}

void BridgeCallbacks::capture_log(int level, const char* text) { framecapture::capture_log(level, text); }

void capture_log(int level, const char* text) {
  if (text == nullptr) return;
  const log::Level mapped = level <= 1   ? log::Level::Error
                            : level == 2 ? log::Level::Warn
                            : level == 3 ? log::Level::Info
                            : level == 4 ? log::Level::Debug
                                         : log::Level::Trace;
  // Tested before the text is converted, so a disabled level costs no UTF-8 pass.
  if (!log::enabled(mapped, kCaptureLogTarget)) return;
  log::write(mapped, kCaptureLogTarget, utf8_lossy(std::string_view(text, std::strlen(text))));
}

void start_presentmon_with_retry(runtime::CancellationToken token, platform::FramePresents& kit,
                                 platform::Processes& processes, FrameSender frames, StopLink stop, PauseFlag paused,
                                 RetryOptions options) {
  if (!options.wait_slice) options.wait_slice = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  BridgeCallbacks callbacks(std::move(frames), std::move(stop), std::move(paused));
  for (int i = 0; i < kStartAttempts; ++i) {
    const int attempt = i + 1;
    // The token is not handed to start_presentmon, so a running attempt has to be ended through
    // the stop channel.
    if (token.is_cancelled()) {
      log::info(kStartLogTarget, "PresentMon start aborted due to stop signal");
      return;
    }
    const int result = start_presentmon(kit, processes, callbacks, options.capture);
    if (result == kCaptureStopped) {
      log::info(kStartLogTarget, "start presentmon exited attempt={}", i);
      return;
    }
    if (attempt == kStartAttempts) {
      log::error(kStartLogTarget, "PresentMon start failed on attempt {}/{}: {} (giving up)", attempt, kStartAttempts,
                 result);
      return;
    }
    // Gives 100, 200, 400, 800 and 1600 ms after attempts 1 to 5, which is 3100 ms of waiting in
    // total before the sixth.
    const auto delay = kFirstRetryDelay * (1 << i);
    log::warn(kStartLogTarget, "PresentMon start failed on attempt {}/{}: {} (retrying in {}ms)", attempt,
              kStartAttempts, result, delay.count());
    // A 400 ms delay becomes four slices with a token check before each. Taking the smaller of the
    // two values lets the rest end at exactly zero.
    for (auto left = delay; left.count() > 0; left -= std::min(left, kRetrySlice)) {
      if (token.is_cancelled()) {
        log::info(kStartLogTarget, "PresentMon start aborted due to stop signal");
        return;
      }
      options.wait_slice(std::min(left, kRetrySlice));
    }
  }
}

}  // namespace vexa::framecapture
