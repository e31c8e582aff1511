#pragma once
// The UI event-loop heartbeat: every period (30 s) a no-op job is posted to the shell's UI
// thread; a job still pending at the next tick means the UI thread is blocked, which is logged
// once per episode, and its recovery once. It only logs; it ends with the app token.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/timer.h"

namespace vexa::app {

inline constexpr std::chrono::seconds kUiHeartbeatPeriod{30};

// Shared between the task and the jobs it posts.
struct HeartbeatState {
  std::atomic<bool> pending{false};
  std::atomic<bool> missed{false};
  std::atomic<std::uint8_t> counter{0};
};

// Posts a job to the UI thread; the error text when the loop is gone.
using UiPoster = std::function<std::expected<void, std::string>(std::function<void()>)>;

struct UiHeartbeatInputs {
  UiPoster post;
  runtime::CancellationToken token;
  std::shared_ptr<HeartbeatState> state = std::make_shared<HeartbeatState>();
  std::uint32_t pid = 0;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  runtime::Clock::duration period = kUiHeartbeatPeriod;
};

[[nodiscard]] asio::awaitable<void> ui_heartbeat_task(UiHeartbeatInputs inputs);

}  // namespace vexa::app
