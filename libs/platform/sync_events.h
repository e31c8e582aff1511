#pragma once
// Kernel events and the wait on several of them (CreateEventW, SetEvent, ResetEvent,
// WaitForMultipleObjects). Only auto-reset events are made: a wait that an event satisfies resets
// it, so one set wakes one waiter. An event is a shared object: whoever holds a pointer may set,
// reset or wait on it from any thread.

#include <cstdint>
#include <memory>
#include <span>

#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace wait {
inline constexpr std::uint32_t kObject0 = 0;             // WAIT_OBJECT_0: the result of the first event
inline constexpr std::uint32_t kTimeout = 258;           // WAIT_TIMEOUT
inline constexpr std::uint32_t kFailed = 0xFFFFFFFFu;    // WAIT_FAILED
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;  // INFINITE as a time-out
inline constexpr std::size_t kMaximumObjects = 64;       // MAXIMUM_WAIT_OBJECTS
}  // namespace wait

class Event {
 public:
  virtual ~Event() = default;
  [[nodiscard]] virtual WinResult<void> set() = 0;
  [[nodiscard]] virtual WinResult<void> reset() = 0;
};

class Events {
 public:
  virtual ~Events() = default;

  // CreateEventW(NULL, FALSE, FALSE, NULL): auto-reset, not signalled, unnamed.
  [[nodiscard]] virtual WinResult<std::shared_ptr<Event>> create_auto_reset_event() = 0;

  // WaitForMultipleObjects(n, handles, FALSE, timeout_ms): kObject0 + the index of the first
  // signalled event in the list (which the wait resets), kTimeout when none was set within
  // `timeout_ms` (kInfinite: no limit), kFailed for an empty list, more than kMaximumObjects
  // events or a null entry.
  [[nodiscard]] virtual std::uint32_t wait_for_multiple_objects(std::span<const std::shared_ptr<Event>> events,
                                                                std::uint32_t timeout_ms) = 0;
};

}  // namespace vexa::platform
