#pragma once
// The tunnel driver's log lines in the service log: `wireguard_logger_callback` is the callback
// registered with the driver library; it keeps a bounded history (`WireGuardLogState`) and writes
// each entry as "wireguard: " + its text with the keys and link parameters redacted, at the
// driver's level (1 WARN, 2 ERROR, else INFO). Forwarding is off until `enable_wireguard_logging`
// and off again after `disable_wireguard_logging`. The driver calls back on any of its threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kWireGuardLoggerTarget =
    "vexa_service::vpn_service::platform::windows::utilities::logger";
inline constexpr std::size_t kWireGuardLogCapacity = 1000;

struct WireGuardLogEntry {
  std::string text;         // redacted
  std::uint32_t level = 0;  // clamped to 0..3
  std::uint32_t level_passed = 0;
  std::chrono::system_clock::time_point time;
};

class WireGuardLogState {
 public:
  static WireGuardLogState& instance();
  void enable(std::size_t capacity);
  void disable();
  [[nodiscard]] bool enabled() const;
  void record(std::uint32_t level, std::uint32_t level_passed, std::chrono::system_clock::time_point time,
              std::string text);
  [[nodiscard]] std::vector<WireGuardLogEntry> history() const;

 private:
  mutable std::mutex mutex_;
  std::deque<WireGuardLogEntry> history_;
  std::size_t capacity_ = 1;
  std::atomic<bool> enabled_{false};
};

void wireguard_logger_callback(std::uint32_t level, std::uint64_t timestamp, const char16_t* message);

}  // namespace vexa::service::vpn_service::utilities
