#pragma once
// The current user's night-light records. Windows keeps them as opaque CloudStore records (the
// REG_BINARY value "Data" of a key under HKCU); the program never parses one whole, it finds a few
// fixed byte patterns, changes them in place and writes the record back.
//   state record: bytes 10..17 a little-endian switch counter, byte 18 0x15 on / 0x13 off, and
//                 10 00 at offset 23 while on;
//   settings records: 2A 06 + varint time stamp (Unix seconds), 2A 2B 0E + one length byte of the
//                 nested record, C2 46 01 a "true" field, CF 28 + zig-zag varint colour temperature.
// Synchronous; the caller's thread; no lock (the read-change-write is not atomic against others).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/registry.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {

inline constexpr std::string_view kNightLightStateKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current\\"
    "default$windows.data.bluelightreduction.bluelightreductionstate\\"
    "windows.data.bluelightreduction.bluelightreductionstate";
inline constexpr std::string_view kNightLightSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current\\"
    "default$windows.data.bluelightreduction.settings\\windows.data.bluelightreduction.settings";

using Blob = std::vector<std::uint8_t>;

// (value, bytes used); nothing for empty or truncated input or a tenth byte with its high bit.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::size_t>> decode_blob_varint(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] Blob encode_blob_varint(std::uint64_t value);

// "Data" of the key; absent when missing, or unreadable (WARN "Night light state unavailable: {}").
[[nodiscard]] std::optional<Blob> read_night_light_blob(platform::Registry& registry, std::string_view key);
[[nodiscard]] std::expected<void, CustomizeError> write_night_light_blob(platform::Registry& registry,
                                                                         std::string_view key, const Blob& bytes);
// The settings key, then every per-device settings key of the Current key.
[[nodiscard]] std::vector<std::string> list_night_light_settings_keys(platform::Registry& registry);
[[nodiscard]] std::expected<Blob, CustomizeError> clear_night_light_settings_flag(Blob record);
// `now_unix_s`: the time stamp becomes max(old + 2, now + 2).
[[nodiscard]] std::expected<Blob, CustomizeError> refresh_blob_timestamp(Blob record, std::uint64_t now_unix_s);

// The system clock in whole Unix seconds (0 before 1970): the records' time stamps.
[[nodiscard]] std::uint64_t unix_seconds_now();

[[nodiscard]] std::expected<void, CustomizeError> set_night_light(platform::Registry& registry, bool on,
                                                                  std::uint64_t now_unix_s);
// Strength 0..100 (clamped) as the colour temperature 6500 - 53 * s kelvin in every settings record.
[[nodiscard]] std::expected<void, CustomizeError> set_night_light_strength(platform::Registry& registry,
                                                                           std::int32_t strength,
                                                                           std::uint64_t now_unix_s);

// Status: on when the state record is at least 19 bytes with byte 18 0x15; the strength from the
// settings record's temperature (47 when it cannot be read or lies outside 1200..6500).
[[nodiscard]] bool read_night_light_on(platform::Registry& registry);
[[nodiscard]] std::int32_t read_night_light_strength(platform::Registry& registry);

}  // namespace vexa::app::personalize
