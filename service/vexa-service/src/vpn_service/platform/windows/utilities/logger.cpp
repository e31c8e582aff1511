/*
 * Carries log lines from the tunnel driver into the service log and a bounded in-memory history. A
 * line enters through the callback, which converts it to UTF-8, clamps its level, turns its
 * timestamp into system clock time and drops it while logging is off. The rest is redacted and
 * goes to the one shared state object, whose mutex guards the history and its capacity; the on/off
 * flag is atomic, so the callback checks it without the lock.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/logger.h"

#include <exception>

#include "common/text/log_redaction.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {

WireGuardLogState& WireGuardLogState::instance() {
  static auto* state = new WireGuardLogState();  // never destroyed: the driver may call late
  return *state;
}

void WireGuardLogState::enable(std::size_t capacity) {
  std::lock_guard lock(mutex_);
  // Zero becomes 1: with a capacity of 0 the trimming loop in record() would never end and would
  // pop from an empty deque.
  capacity_ = capacity == 0 ? 1 : capacity;
  enabled_.store(true);
}

void WireGuardLogState::disable() {
  // The flag goes first, so that callbacks arriving from now on stop before the history is
  // emptied.
  enabled_.store(false);
  std::lock_guard lock(mutex_);
  history_.clear();
}

bool WireGuardLogState::enabled() const { return enabled_.load(); }

void WireGuardLogState::record(std::uint32_t level, std::uint32_t level_passed,
                               std::chrono::system_clock::time_point time, std::string text) {
  std::lock_guard lock(mutex_);
  while (history_.size() >= capacity_) history_.pop_front();
  const auto log_level = level == 1 ? log::Level::Warn : level == 2 ? log::Level::Error : log::Level::Info;
  // Written before `text` is moved into the entry, and under the lock, so log and history keep the
  // same order.
  log::log(log_level, kWireGuardLoggerTarget, "wireguard: {}", text);
  history_.push_back(WireGuardLogEntry{std::move(text), level, level_passed, time});
}

std::vector<WireGuardLogEntry> WireGuardLogState::history() const {
  std::lock_guard lock(mutex_);
  return {history_.begin(), history_.end()};
}

void wireguard_logger_callback(std::uint32_t level, std::uint64_t timestamp, const char16_t* message) {
  if (message == nullptr) return;
  try {
    std::u16string_view wide(message);
    std::string text = platform::utf16_to_utf8(wide);
    const std::uint32_t clamped = level > 3 ? 3 : level;
    constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;
    // Ticks are 100 ns. 116444736010000000 leaves 10,000,000 ticks, times 100 is one second after
    // 1970; earlier stamps become 1970 itself instead of wrapping below zero.
    const std::uint64_t since_epoch = timestamp > kUnixEpochTicks ? timestamp - kUnixEpochTicks : 0;
    const auto time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_epoch * 100)));
    auto& state = WireGuardLogState::instance();
    if (!state.enabled()) return;
    state.record(clamped, level, time, text::redact_log_text(text));
  } catch (...) {
    // No exception may leave the callback, because its caller is the driver library.
    log::error(kWireGuardLoggerTarget, "wireguard logger callback panicked");
  }
}

}  // namespace vexa::service::vpn_service::utilities
