#include "notifier/state.h"

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::notifier {
namespace {

constexpr std::string_view kLogTarget = "vexa_update_check::state";
// The text of a read that ended before the field it was reading was complete.
constexpr std::string_view kShortReadText = "failed to fill whole buffer";

std::uint64_t read_u64_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

void write_u64_le(std::uint64_t value, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

SnoozeState reset(platform::FileSystem& files, const platform::WinPath& state_folder, std::uint64_t now) {
  reset_snooze_state(files, state_folder, now);
  return SnoozeState{now, kStandardCooldownSeconds};
}

}  // namespace

std::array<std::uint8_t, kSnoozeFileSize> encode_snooze_state(const SnoozeState& state) {
  std::array<std::uint8_t, kSnoozeFileSize> bytes{};
  write_u64_le(state.timestamp, std::span(bytes).first(8));
  write_u64_le(state.cooldown, std::span(bytes).subspan(8, 8));
  return bytes;
}

std::expected<SnoozeState, SnoozeField> decode_snooze_state(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::unexpected(SnoozeField::Timestamp);
  if (bytes.size() < 16) return std::unexpected(SnoozeField::Cooldown);
  return SnoozeState{read_u64_le(bytes.first(8)), read_u64_le(bytes.subspan(8, 8))};
}

bool is_valid_cooldown(std::uint64_t cooldown) {
  return cooldown >= kMinCooldownSeconds && cooldown <= kMaxCooldownSeconds;
}

bool in_cooldown(const std::optional<SnoozeState>& state, std::uint64_t now) {
  if (!state) return false;
  const std::uint64_t elapsed = now > state->timestamp ? now - state->timestamp : 0;
  return elapsed < state->cooldown;
}

bool silence_flag_from(std::span<const std::uint8_t> contents) { return !contents.empty() && contents[0] == 1; }

platform::WinPath snooze_file_path(const platform::WinPath& state_folder) { return state_folder.join(kSnoozeFileName); }

std::optional<SnoozeState> read_snooze_state(platform::FileSystem& files, const platform::WinPath& state_folder,
                                             std::uint64_t now) {
  const platform::WinPath path = snooze_file_path(state_folder);
  auto contents = files.read_file(path);
  if (!contents) {
    if (contents.error().code == platform::win::kFileNotFound) return std::nullopt;
    log::error(kLogTarget, "failed to open snooze file {}: {}", path.text(), platform::os_error_text(contents.error()));
    return reset(files, state_folder, now);
  }
  auto decoded = decode_snooze_state(*contents);
  if (!decoded) {
    const std::string_view field = decoded.error() == SnoozeField::Timestamp ? "timestamp" : "cooldown";
    log::error(kLogTarget, "failed to read snooze {} from {}: {}, resetting", field, path.text(), kShortReadText);
    return reset(files, state_folder, now);
  }
  const SnoozeState state = *decoded;
  if (!is_valid_cooldown(state.cooldown)) {
    log::warn(kLogTarget, "invalid cooldown {}s in snooze file {}, resetting", state.cooldown, path.text());
    return reset(files, state_folder, now);
  }
  // Compared without adding to `now`, which may lie near the top of the range.
  if (state.timestamp > now && state.timestamp - now > kAllowedClockSkewSeconds) {
    log::warn(kLogTarget, "snooze timestamp {} is in the future relative to now {}, clamping", state.timestamp, now);
    const SnoozeState clamped{now, state.cooldown};
    if (auto written = write_snooze_state(files, state_folder, clamped); !written)
      log::error(kLogTarget, "failed to sanitize snooze file {}: {}", path.text(), written.error().text);
    return clamped;
  }
  return state;
}

std::expected<void, StateError> write_snooze_state(platform::FileSystem& files, const platform::WinPath& state_folder,
                                                   const SnoozeState& state) {
  if (!is_valid_cooldown(state.cooldown))
    return std::unexpected(
        StateError{StateErrorKind::InvalidInput, fmt::format("invalid cooldown: {}", state.cooldown)});
  const auto bytes = encode_snooze_state(state);
  // replace_file creates or truncates snooze.tmp, flushes it and renames it over snooze.u in one
  // step, removing snooze.tmp when any step fails.
  if (auto written = files.replace_file(snooze_file_path(state_folder), bytes, kSnoozeTempFileName); !written)
    return std::unexpected(StateError{StateErrorKind::Io, platform::os_error_text(written.error())});
  return {};
}

void reset_snooze_state(platform::FileSystem& files, const platform::WinPath& state_folder, std::uint64_t now) {
  if (auto written = write_snooze_state(files, state_folder, SnoozeState{now, kStandardCooldownSeconds}); !written)
    log::error(kLogTarget, "failed to reset snooze file {}: {}", snooze_file_path(state_folder).text(),
               written.error().text);
}

bool read_silence_flag(platform::FileSystem& files, const platform::WinPath& state_folder) {
  auto contents = files.read_file(state_folder.join(kSilenceFileName));
  return contents && silence_flag_from(*contents);
}

}  // namespace vexa::notifier
