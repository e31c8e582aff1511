/*
 * Runs one capture from start to teardown and blocks its caller meanwhile. A consumer thread
 * processes the trace, while an output thread regularly takes the collected process and present
 * events and turns them into frame records for the callbacks. The caller sleeps in wait_for_stop
 * until the service or a finishing worker sends a stop unit, then tells the output loop to quit,
 * stops the session and joins both threads. The workers leave their errors in a shared RunState,
 * from which the result is chosen at the end.
 */
#include "libs/framecapture/capture_session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/framecapture/display_driver_manifest.h"
#include "libs/framecapture/frame_metrics.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/named_thread.h"

namespace vexa::framecapture {
namespace {

// Thread descriptions, as names of at most 15 characters.
constexpr char kConsumerThreadName[] = "FrameMonConsume";  // "Vexa Frame Monitor Consumer Thread"
constexpr char kOutputThreadName[] = "FrameMonOutput";     // "Vexa Frame Monitor Output Thread"

// One capture per process: the session name and the run state belong to the whole program.
std::atomic<bool> g_capture_running{false};

// Lives on the stack of start_presentmon and is used by both workers through references, so they
// must be joined before that function returns.
struct RunState {
  std::atomic<bool> stop_requested{false};
  std::mutex mu;
  std::condition_variable cv;
  bool output_quit = false;  // guarded by mu; written by the calling thread only
  std::atomic<int> consumer_error{0};
  std::atomic<int> output_error{0};
};

void log(CaptureCallbacks& callbacks, int level, const std::string& text) {
  callbacks.capture_log(level, text.c_str());
}

// Signals stop unless somebody already did; a failing signal is logged.
void signal_stop_once(RunState& state, CaptureCallbacks& callbacks) {
  bool expected = false;
  // The exchange lets a single caller through. start_presentmon sets the same flag once it has
  // woken, so workers that end because of a stop send no further unit; such a unit would stay
  // queued and end the next capture at once.
  if (!state.stop_requested.compare_exchange_strong(expected, true)) return;
  try {
    callbacks.send_stop();
  } catch (const std::exception& e) {
    log(callbacks, kCaptureLogError, e.what());
  }
}

void consume(platform::FramePresentConsumer& consumer, RunState& state, CaptureCallbacks& callbacks) {
  runtime::set_current_thread_name(kConsumerThreadName);
  try {
    (void)consumer.process_trace();
  } catch (const std::exception& e) {
    log(callbacks, kCaptureLogError, e.what());
    // Stored before the stop signal, so that the caller woken by it already finds the error.
    state.consumer_error = kConsumerFailed;
  } catch (...) {
    log(callbacks, kCaptureLogError, "Consume() threw a non-std exception");
    state.consumer_error = kConsumerFailed;
  }
  // Reached after a normal return too: without a consumer there is nothing left to capture, so the
  // caller has to wake.
  signal_stop_once(state, callbacks);
}

void output(platform::FramePresentConsumer& consumer, platform::Processes& processes, RunState& state,
            CaptureCallbacks& callbacks, std::chrono::milliseconds cycle) {
  runtime::set_current_thread_name(kOutputThreadName);
  const bool real_time = consumer.is_real_time();
  FrameMetrics metrics(processes, real_time, consumer.qpc_frequency(),
                       [&](FrameRecord&& r) { callbacks.send_data_frame(std::move(r)); });
  std::vector<platform::ProcessEvent> pending;
  pending.reserve(128);
  bool was_paused = false;
  try {
    for (;;) {
      bool quit;
      {
        std::lock_guard lock(state.mu);
        // Read before the events are taken, so the cycle that sees quit still drains what arrived
        // up to then. Reading it afterwards could lose the last events.
        quit = state.output_quit;
      }
      if (auto events = consumer.take_process_events(); !events.empty()) {
        pending.insert(pending.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
        // Leftovers from earlier cycles are merged with the new events by time. The stable sort
        // keeps events with equal qpc in the order they arrived.
        std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.qpc < b.qpc; });
      }
      const auto now = platform::query_performance_counter();
      // A counter value that is not positive becomes 0, because converting a negative one to
      // unsigned would give a huge time.
      metrics.collect_exits(now > 0 ? static_cast<std::uint64_t>(now) : 0, pending);
      auto presents = consumer.take_present_events();
      presents.reserve(4096);

      const bool paused = callbacks.capture_paused();
      if (paused != was_paused) {
        // Done on entering and on leaving a pause, so that swap chain state from one side of the
        // gap is not used on the other.
        metrics.clear_swap_chains();
        was_paused = paused;
      }
      if (paused) {
        if (quit) break;
        // Presents are thrown away during a pause, but process events are still applied, so the
        // process state is current when capturing resumes.
        for (const auto& e : pending) metrics.apply_process_event(e);
        pending.clear();
        if (real_time) metrics.remove_exited();
      } else if (!presents.empty()) {
        std::size_t applied = 0;
        metrics.handle_presents(presents, pending, applied);
        metrics.remove_stale_chains(metrics.take_last_lookup_qpc());
        // Only the events that handle_presents reports as applied are removed from the front. With
        // five pending and three applied, the last two wait for later presents; a cycle without
        // presents leaves all five.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(applied));
      }
      presents.clear();
      if (quit) break;
      std::unique_lock lock(state.mu);
      // Sleeps for one cycle but wakes early on quit; the predicate also covers a quit set before
      // the wait began.
      state.cv.wait_for(lock, cycle, [&] { return state.output_quit; });
    }
    metrics.clear_processes();
    return;
  } catch (const std::exception& e) {
    log(callbacks, kCaptureLogError, e.what());
  } catch (...) {
    log(callbacks, kCaptureLogError, "Output() threw a non-std exception");
  }
  metrics.clear_processes();
  state.output_error = kOutputFailed;
  signal_stop_once(state, callbacks);
}

}  // namespace

int start_presentmon(platform::FramePresents& kit, platform::Processes& processes, CaptureCallbacks& callbacks,
                     CaptureOptions options) {
  // The exchange returns the old value, so a second caller is turned away before it touches the
  // session. The guard that resets the flag is created only after this test and therefore cannot
  // release the first caller's claim.
  if (g_capture_running.exchange(true)) {
    log(callbacks, kCaptureLogError, "start_presentmon() is already running");
    return kCaptureCallFailed;
  }
  struct Release {
    ~Release() { g_capture_running = false; }
  } release;

  const auto manifest = display_driver_manifest();
  const std::uint32_t manifest_status = kit.load_manifest(manifest);
  // A missing manifest costs only the flip delays, so the capture goes on; the flag makes sure
  // that only a loaded manifest is unloaded.
  const bool manifest_loaded = manifest_status == 0;
  if (!manifest_loaded)
    log(callbacks, kCaptureLogWarn,
        "Failed to load the NVIDIA display-driver event manifest; flip delays are unavailable. TDH status: " +
            std::to_string(manifest_status));

  RunState state;
  std::unique_ptr<platform::FramePresentConsumer> consumer;
  std::thread consumer_thread;
  std::thread output_thread;
  bool session_started = false;
  int remembered = kCaptureStopped;
  // Destroys the consumer before unloading the manifest. The workers hold references to the
  // consumer, so neither may still be running here.
  const auto finish = [&](int result) {
    consumer.reset();
    if (manifest_loaded) (void)kit.unload_manifest(manifest);
    return result;
  };
  try {
    consumer = kit.make_consumer();
    std::uint32_t status = consumer->start_session(kCaptureSessionName);
    // A session with this name is already there; it is stopped and the start is tried once more. A
    // second failure has its own result code, apart from a plain start failure.
    if (status == platform::win::kAlreadyExists) {
      (void)consumer->stop_session_by_name(kCaptureSessionName);
      status = consumer->start_session(kCaptureSessionName);
      if (status != 0) {
        log(callbacks, kCaptureLogError, "Failed to start pmSession (retry) with code: " + std::to_string(status));
        return finish(kSessionRestartFailed);
      }
    } else if (status != 0) {
      log(callbacks, kCaptureLogError, "Failed to start pmSession with code: " + std::to_string(status));
      return finish(kSessionStartFailed);
    }
    // Set before the threads are created, so that a failing thread start still leads to the
    // session being stopped below.
    session_started = true;
    consumer_thread = std::thread([&] { consume(*consumer, state, callbacks); });
    output_thread = std::thread([&] { output(*consumer, processes, state, callbacks, options.output_cycle); });

    callbacks.wait_for_stop();
    // Must come before stop_session, which ends the consumer's work and would otherwise make it
    // send a stop unit of its own.
    state.stop_requested = true;
    remembered = state.consumer_error != 0 ? state.consumer_error.load() : state.output_error.load();
    {
      // Changing the flag under the mutex keeps the output thread from missing the wake-up between
      // testing its predicate and going to sleep.
      std::lock_guard lock(state.mu);
      state.output_quit = true;
    }
    state.cv.notify_all();
    consumer->stop_session();
    consumer_thread.join();
    output_thread.join();
  } catch (const std::exception& e) {
    log(callbacks, kCaptureLogError, e.what());
    remembered = kCaptureCallFailed;
  } catch (...) {
    log(callbacks, kCaptureLogError, "start_presentmon() threw a non-std exception");
    remembered = kCaptureCallFailed;
  }
  // Cleanup after an exception, which may have come at any step above. A thread that never started
  // or is already joined is not joinable and is skipped; destroying one that is still joinable
  // would terminate the program.
  if (remembered == kCaptureCallFailed) {
    if (session_started) {
      {
        std::lock_guard lock(state.mu);
        state.output_quit = true;
      }
      state.cv.notify_all();
      consumer->stop_session();
    }
    if (consumer_thread.joinable()) consumer_thread.join();
    if (output_thread.joinable()) output_thread.join();
  }
  // The errors are read again after the joins, since a worker can fail while shutting down. If
  // output fails in its last cycle, remembered is still kCaptureStopped but the result is
  // kOutputFailed. A consumer error takes precedence over an output error.
  const int result = state.consumer_error != 0 ? state.consumer_error.load()
                     : state.output_error != 0 ? state.output_error.load()
                                               : remembered;
  return finish(result);
}

}  // namespace vexa::framecapture
