#pragma once
// The kernel-process event-tracing session "VEXAService-ProcessNotifications": its runner (start,
// stale-session recovery, provider, consumer thread, a once-a-second watch, the overflow notice,
// teardown), the consumer thread "vexa-process-etw", the event callbacks that decode start (id 1,
// version >= 3) and stop (id 2, version >= 2) events into process notifications, and the
// notification source that runs one session per call on the blocking pool.
//
// Threads: the runner blocks a blocking-pool thread for the session's life; Windows (the platform
// facility) calls both callbacks on the consumer thread during ProcessTrace. The callbacks never
// wait: a full notification channel drops the event and raises `overflowed`, after which the
// runner sends one Overflow notice when room returns. Every path out stops the session and joins
// the consumer before the outcome is returned; the first error is the outcome and each later one
// is logged as "ETW additional failure: {}". Log target vexa_service::process_monitor::windows::etw.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/platform/process_events.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/process_monitor/etw_errors.h"
#include "service/vexa-service/src/process_monitor/windows/notifications.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kEtwLogTarget = "vexa_service::process_monitor::windows::etw";
inline constexpr std::string_view kProcessSessionName = "VEXAService-ProcessNotifications";
// How often the session hands its buffers to the consumer (the millisecond flush timer): a start
// hint waits for the next tick, half of this on average. Without the millisecond timer (the
// fallback) the logger's shortest period, one second, applies.
inline constexpr std::chrono::milliseconds kProcessSessionFlushPeriod{10};
inline constexpr std::string_view kConsumerThreadName = "vexa-process-etw";
inline constexpr std::size_t kSessionPropertiesBytes = 632;

// Builders of the session's errors (etw_errors.h holds the type and its texts).
[[nodiscard]] EtwError etw_windows_error(std::string operation, std::uint32_t win32_status);
[[nodiscard]] EtwError etw_error(EtwError::Kind kind);
[[nodiscard]] EtwError etw_loss(std::uint32_t events, std::uint32_t buffers);

// Decodes the user data of a Kernel-Process event (only ids 1 and 2 reach it).
[[nodiscard]] std::expected<ProcessEvent, ProcessEventDecodeError> decode_process_event(
    std::uint16_t id, std::uint8_t version, std::span<const std::uint8_t> payload);

// The 632-byte properties block: real time with a 10 ms flush timer, or the fallback (real time,
// 1 s flush) for systems that refuse millisecond flushing.
[[nodiscard]] std::vector<std::uint8_t> build_session_properties(bool fallback = false);

// State shared by the runner, the callbacks and the notification source for one run.
struct EtwSessionShared {
  void wake();
  // Waits until woken (taking the permit), `deadline` passes or `cancelled` holds.
  template <typename Pred>
  bool wait_until(std::chrono::steady_clock::time_point deadline, Pred cancelled);

  std::mutex mu;
  std::condition_variable cv;
  bool permit = false;            // guarded by mu
  std::optional<EtwError> fault;  // guarded by mu; the first fault of the run
  std::atomic<std::uint32_t> undecodable_events{0};
  std::atomic<bool> events_seen{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> overflowed{false};
};

// Keeps the first fault, requests the stop and wakes the runner.
void record_fault(EtwSessionShared& shared, EtwError error);

// What both callbacks reach through the trace's context.
struct EtwCallbackContext {
  runtime::Sender<ProcessNotification> sender;
  std::shared_ptr<EtwSessionShared> shared;
};
void process_etw_event_callback(const platform::EventRecord* record);
std::uint32_t process_etw_buffer_callback(platform::TraceLogFile* log_file);

struct EtwDurations {
  std::chrono::milliseconds watch_interval{1000};
  std::chrono::milliseconds overflow_retry{10};  // how often room for the overflow notice is tried
};

// Runs one session until the token is cancelled or something fails; nullopt is success. Blocks.
[[nodiscard]] std::optional<EtwError> start_process_etw_session(platform::EventTracing& tracing,
                                                                runtime::Sender<ProcessNotification> notifications,
                                                                runtime::CancellationToken shutdown,
                                                                std::shared_ptr<EtwSessionShared> shared,
                                                                std::u16string_view session_name,
                                                                EtwDurations durations = {});

// The event-tracing notification source: each call runs one session on `blocking`.
[[nodiscard]] NotificationSource etw_notification_source(std::shared_ptr<platform::EventTracing> tracing,
                                                         runtime::BlockingPool& blocking, EtwDurations durations = {});

}  // namespace vexa::service::process_monitor
