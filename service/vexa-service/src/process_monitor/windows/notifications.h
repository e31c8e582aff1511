#pragma once
// Process notifications: the start and stop hints of the kernel-process event-tracing session,
// the overflow notice after the session had to drop hints, and the report of a failed run; and
// the notification worker, which keeps the notification source running with a back-off between
// failed runs. The worker is a task on the service's local task set; each run of the event-tracing
// source holds a blocking-pool thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::process_monitor {

inline constexpr std::size_t kNotificationCapacity = 1024;

enum class ProcessEventKind : std::uint8_t { Start, Stop };

// One decoded kernel-process event.
struct ProcessEvent {
  ProcessEventKind kind = ProcessEventKind::Start;
  std::uint32_t pid = 0;
  FileTime creation_time = 0;
  std::optional<std::uint64_t> sequence_number;
  std::optional<ProcessRef> parent;  // start events: the parent's pid and sequence number
  std::string image_name;            // the file name part of the event's image name
  friend bool operator==(const ProcessEvent&, const ProcessEvent&) = default;
};

// Hints were dropped: a fresh inventory is needed.
struct Overflow {
  friend bool operator==(const Overflow&, const Overflow&) = default;
};
// A run of the notification source failed; `text` is its error's display text.
struct SourceFailed {
  std::string text;
  friend bool operator==(const SourceFailed&, const SourceFailed&) = default;
};

using ProcessNotification = std::variant<ProcessEvent, Overflow, SourceFailed>;

// One run of a notification source: success (the worker stops), or the error text and whether
// any notification was delivered during the run.
struct SourceOutcome {
  std::optional<std::string> error;
  bool events_delivered = false;
};
// Called once per run with its own copies of the sender and the token.
using NotificationSource =
    std::function<asio::awaitable<SourceOutcome>(runtime::Sender<ProcessNotification>, runtime::CancellationToken)>;

struct NotificationBackoff {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds limit{5000};
};
// 100 ms x 2^(failures - 1), at most 5 s.
[[nodiscard]] std::chrono::milliseconds notification_backoff_delay(std::uint32_t consecutive_failures,
                                                                   const NotificationBackoff& backoff);

// Runs the source until the token is cancelled, a run succeeds or the receiver is gone; reports
// each failed run as SourceFailed (waiting for room) and waits the back-off before the next.
[[nodiscard]] asio::awaitable<void> notification_worker(NotificationSource source,
                                                        runtime::Sender<ProcessNotification> sender,
                                                        runtime::CancellationToken token,
                                                        NotificationBackoff backoff = {});

}  // namespace vexa::service::process_monitor
