#pragma once
// The update notifier's memory between runs, in its state folder:
//   snooze.u   16 bytes: cooldown start (u64 LE, Unix seconds), cooldown length (u64 LE, seconds);
//              further bytes are ignored. Written whole to snooze.tmp in the same folder (created
//              or truncated, flushed), which one rename puts in its place, so a reader sees the
//              old or the new 16 bytes, never a mixture. A snooze.tmp left by a writer that was cut
//              short is ignored by reads and overwritten by the next write.
//   silence.u  first byte 1 (the byte, not the digit) silences the notifier; written by nobody.
// Reading repairs a damaged snooze file: an unreadable or short file, or a cooldown outside
// 1..30 days, becomes a fresh one-day cooldown; a start more than 5 minutes ahead of now is
// clamped to now. "now" is always the caller's, in whole seconds since the Unix epoch.
//
// Threads: the run's main thread and the toast's dismissal handler both write, never at once:
// the run writes before it shows the toast and only sleeps while the handler may run, so the
// shared snooze.tmp needs no lock. Logs under `vexa_update_check::state`.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::notifier {

inline constexpr std::uint64_t kStandardCooldownSeconds = 86'400;    // one day: reminders and resets
inline constexpr std::uint64_t kDismissedCooldownSeconds = 259'200;  // three days: the user closed the toast
inline constexpr std::uint64_t kMinCooldownSeconds = 1;
inline constexpr std::uint64_t kMaxCooldownSeconds = 2'592'000;  // 30 days
inline constexpr std::uint64_t kAllowedClockSkewSeconds = 300;
inline constexpr std::size_t kSnoozeFileSize = 16;

inline constexpr std::string_view kSnoozeFileName = "snooze.u";
inline constexpr std::string_view kSnoozeTempFileName = "snooze.tmp";  // snooze.u's name, extension "tmp"
inline constexpr std::string_view kSilenceFileName = "silence.u";

struct SnoozeState {
  std::uint64_t timestamp = 0;  // Unix seconds at which the cooldown began
  std::uint64_t cooldown = 0;   // seconds
  friend bool operator==(const SnoozeState&, const SnoozeState&) = default;
};

// The 16 bytes of snooze.u.
[[nodiscard]] std::array<std::uint8_t, kSnoozeFileSize> encode_snooze_state(const SnoozeState& state);

enum class SnoozeField : std::uint8_t { Timestamp, Cooldown };
// The first 16 bytes of a snooze file's contents; the field that was cut short otherwise.
[[nodiscard]] std::expected<SnoozeState, SnoozeField> decode_snooze_state(std::span<const std::uint8_t> bytes);

[[nodiscard]] bool is_valid_cooldown(std::uint64_t cooldown);

// In cooldown while less than `cooldown` seconds have passed since `timestamp` (a timestamp
// after now counts as no time passed).
[[nodiscard]] bool in_cooldown(const std::optional<SnoozeState>& state, std::uint64_t now);

// Whether silence.u's contents silence the notifier.
[[nodiscard]] bool silence_flag_from(std::span<const std::uint8_t> contents);

enum class StateErrorKind : std::uint8_t { InvalidInput, Io };
struct StateError {
  StateErrorKind kind;
  std::string text;
};

[[nodiscard]] platform::WinPath snooze_file_path(const platform::WinPath& state_folder);

// None when snooze.u does not exist (nothing is created); otherwise the state, repaired as the
// header describes. Never fails.
[[nodiscard]] std::optional<SnoozeState> read_snooze_state(platform::FileSystem& files,
                                                           const platform::WinPath& state_folder, std::uint64_t now);

// Refuses a cooldown outside 1..2592000 ("invalid cooldown: <n>") without touching a file; a
// failed write leaves snooze.u as it was and removes snooze.tmp.
[[nodiscard]] std::expected<void, StateError> write_snooze_state(platform::FileSystem& files,
                                                                 const platform::WinPath& state_folder,
                                                                 const SnoozeState& state);

// Writes (now, one day); a failure is logged, not returned.
void reset_snooze_state(platform::FileSystem& files, const platform::WinPath& state_folder, std::uint64_t now);

[[nodiscard]] bool read_silence_flag(platform::FileSystem& files, const platform::WinPath& state_folder);

// The state folder of a run that holds the single-instance lock. Shared by the run and the
// toast's dismissal handler; the lock is released with the last reference.
struct StateFolder {
  platform::WinPath path;
  std::unique_ptr<platform::LockFile> lock;
};

}  // namespace vexa::notifier
