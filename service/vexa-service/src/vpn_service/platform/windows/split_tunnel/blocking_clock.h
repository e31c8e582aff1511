#pragma once
// The clock of the split tunnel's blocking waits (the callout driver's retries, the restart pause):
// these run on the VPN host's actor thread and block it, so they sleep the thread instead of
// awaiting a timer. Tests hand in a clock whose sleeps only advance its time.

#include <chrono>
#include <memory>

namespace vexa::service::vpn_service::split_tunnel {

class BlockingClock {
 public:
  virtual ~BlockingClock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and std::this_thread::sleep_for.
[[nodiscard]] std::shared_ptr<BlockingClock> system_blocking_clock();

}  // namespace vexa::service::vpn_service::split_tunnel
