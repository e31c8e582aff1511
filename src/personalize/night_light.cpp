#include "src/personalize/night_light.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "common/optimizer/registry.h"
#include "libs/runtime/log.h"
#include "src/personalize/logged_reads.h"

namespace vexa::app::personalize {
namespace {

constexpr std::string_view kDisplayTarget = "VEXA::personalize::display";
constexpr std::string_view kCurrentKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current";
constexpr std::string_view kPerDeviceSuffix = "$windows.data.bluelightreduction.settingsperdevice";
constexpr std::string_view kPerDeviceLeaf = "windows.data.bluelightreduction.settingsperdevice";

constexpr std::uint8_t kOn = 0x15;
constexpr std::uint8_t kOff = 0x13;
constexpr std::array<std::uint8_t, 3> kTrueField = {0xC2, 0x46, 0x01};
constexpr std::array<std::uint8_t, 3> kNestedLength = {0x2A, 0x2B, 0x0E};
constexpr std::array<std::uint8_t, 2> kTimestamp = {0x2A, 0x06};
constexpr std::array<std::uint8_t, 2> kTemperature = {0xCF, 0x28};
constexpr std::array<std::uint8_t, 2> kTemperatureAnchor = {0xCA, 0x32};
constexpr std::array<std::uint8_t, 3> kTrueFieldAnchor = {0xCA, 0x3C, 0x00};

std::optional<std::size_t> find(const Blob& blob, std::span<const std::uint8_t> pattern) {
  if (blob.size() < pattern.size()) return std::nullopt;
  auto it = std::search(blob.begin(), blob.end(), pattern.begin(), pattern.end());
  if (it == blob.end()) return std::nullopt;
  return static_cast<std::size_t>(it - blob.begin());
}

void bump_counter(Blob& blob) {
  for (std::size_t i = 10; i < 18 && i < blob.size(); ++i) {
    if (blob[i] != 0xFF) {
      ++blob[i];
      return;
    }
    blob[i] = 0x00;
  }
}

// Adds `delta` to the nested record's one-byte length; false when that cannot be done.
bool adjust_nested_length(Blob& blob, int delta) {
  auto at = find(blob, kNestedLength);
  if (!at || *at + 3 >= blob.size()) return false;
  const int length = blob[*at + 3];
  if (length >= 0x80) return false;
  const int adjusted = length + delta;
  if (adjusted < 1 || adjusted > 127) return false;
  blob[*at + 3] = static_cast<std::uint8_t>(adjusted);
  return true;
}

CustomizeError unavailable() { return CustomizeFault::NightLightUnavailable; }

}  // namespace

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<std::pair<std::uint64_t, std::size_t>> decode_blob_varint(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
    const std::uint8_t b = bytes[i];
    if (i == 9) {
      if ((b & 0x80) != 0) return std::nullopt;
      value |= static_cast<std::uint64_t>(b & 0x1) << 63;
      return std::pair{value, i + 1};
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

Blob encode_blob_varint(std::uint64_t value) {
  Blob out;
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out.push_back(b);
  } while (value != 0);
  return out;
}

std::optional<Blob> read_night_light_blob(platform::Registry& registry, std::string_view key) {
  auto value = optimizer::read_registry_value(registry, hive_key(Hive::CurrentUser), key, "Data");
  if (!value) {
    log::warn(kDisplayTarget, "Night light state unavailable: {}", value.error().text());
    return std::nullopt;
  }
  if (!*value) return std::nullopt;
  return std::move((*value)->bytes);
}

std::expected<void, CustomizeError> write_night_light_blob(platform::Registry& registry, std::string_view key,
                                                           const Blob& bytes) {
  auto written = optimizer::write_registry_value(registry, hive_key(Hive::CurrentUser), key, "Data",
                                                 platform::RegistryValue::binary(bytes));
  if (!written) return std::unexpected(CustomizeError(std::move(written.error())));
  return {};
}

std::vector<std::string> list_night_light_settings_keys(platform::Registry& registry) {
  std::vector<std::string> keys{std::string(kNightLightSettingsKey)};
  auto current = registry.open_key(hive_key(Hive::CurrentUser), kCurrentKey, platform::reg::kKeyRead);
  if (!current) return keys;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(*current, i);
    if (!name) {
      if (name.error().code == platform::win::kNoMoreItems) break;
      continue;
    }
    if (name->size() >= kPerDeviceSuffix.size() && name->ends_with(kPerDeviceSuffix))
      keys.push_back(std::string(kCurrentKey) + "\\" + *name + "\\" + std::string(kPerDeviceLeaf));
  }
  return keys;
}

std::expected<Blob, CustomizeError> clear_night_light_settings_flag(Blob record) {
  auto at = find(record, kTrueField);
  if (!at) return record;
  record.erase(record.begin() + static_cast<std::ptrdiff_t>(*at),
               record.begin() + static_cast<std::ptrdiff_t>(*at + 3));
  auto nested = find(record, kNestedLength);
  if (!nested || *nested + 3 >= record.size()) return std::unexpected(unavailable());
  const auto length = static_cast<std::int8_t>(record[*nested + 3]);
  if (length <= 3) return std::unexpected(unavailable());
  record[*nested + 3] = static_cast<std::uint8_t>(length - 3);
  return record;
}

std::expected<Blob, CustomizeError> refresh_blob_timestamp(Blob record, std::uint64_t now_unix_s) {
  auto at = find(record, kTimestamp);
  if (!at) return std::unexpected(unavailable());
  const std::size_t start = *at + 2;
  auto old = decode_blob_varint(std::span(record).subspan(start));
  if (!old) return std::unexpected(unavailable());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t bumped_old = old->first > kMax - 2 ? kMax : old->first + 2;
  const std::uint64_t bumped_now = now_unix_s > kMax - 2 ? kMax : now_unix_s + 2;
  const Blob encoded = encode_blob_varint(std::max(bumped_old, bumped_now));
  record.erase(record.begin() + static_cast<std::ptrdiff_t>(start),
               record.begin() + static_cast<std::ptrdiff_t>(start + old->second));
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(start), encoded.begin(), encoded.end());
  return record;
}

std::expected<void, CustomizeError> set_night_light(platform::Registry& registry, bool on, std::uint64_t now_unix_s) {
  auto state = read_night_light_blob(registry, kNightLightStateKey);
  if (!state || state->size() < 19 || ((*state)[18] != kOn && (*state)[18] != kOff))
    return std::unexpected(unavailable());
  Blob record = *state;
  if (record[18] != (on ? kOn : kOff)) {
    bump_counter(record);
    if (on) {
      if (record.size() < 24) return std::unexpected(unavailable());
      record[18] = kOn;
      const std::array<std::uint8_t, 2> marker = {0x10, 0x00};
      record.insert(record.begin() + 23, marker.begin(), marker.end());
    } else {
      record[18] = kOff;
      if (record.size() > 25 && record[23] == 0x10 && record[24] == 0x00)
        record.erase(record.begin() + 23, record.begin() + 25);
    }
  }
  if (auto written = write_night_light_blob(registry, kNightLightStateKey, record); !written) return written;
  if (!on) {
    for (const auto& key : list_night_light_settings_keys(registry)) {
      auto blob = read_night_light_blob(registry, key);
      if (!blob) continue;
      auto cleared = clear_night_light_settings_flag(std::move(*blob));
      if (!cleared) break;
      auto refreshed = refresh_blob_timestamp(std::move(*cleared), now_unix_s);
      if (!refreshed) break;
      if (!write_night_light_blob(registry, key, *refreshed)) break;
    }
  }
  return {};
}

std::expected<void, CustomizeError> set_night_light_strength(platform::Registry& registry, std::int32_t strength,
                                                             std::uint64_t now_unix_s) {
  const std::int32_t s = std::clamp(strength, 0, 100);
  const Blob temperature = encode_blob_varint(static_cast<std::uint64_t>(13000 - 106 * s));
  auto state = read_night_light_blob(registry, kNightLightStateKey);
  const bool on = state && state->size() >= 19 && (*state)[18] == kOn;
  bool written_any = false;
  for (const auto& key : list_night_light_settings_keys(registry)) {
    auto read = read_night_light_blob(registry, key);
    if (!read || read->size() < 2) continue;
    Blob blob = std::move(*read);
    if (auto at = find(blob, kTemperature)) {
      const std::size_t start = *at + 2;
      auto old = decode_blob_varint(std::span(blob).subspan(start));
      if (!old) continue;
      blob.erase(blob.begin() + static_cast<std::ptrdiff_t>(start),
                 blob.begin() + static_cast<std::ptrdiff_t>(start + old->second));
      blob.insert(blob.begin() + static_cast<std::ptrdiff_t>(start), temperature.begin(), temperature.end());
      const int delta = static_cast<int>(temperature.size()) - static_cast<int>(old->second);
      if (delta != 0 && !adjust_nested_length(blob, delta)) continue;
    } else if (auto anchor = find(blob, kTemperatureAnchor)) {
      Blob field(kTemperature.begin(), kTemperature.end());
      field.insert(field.end(), temperature.begin(), temperature.end());
      blob.insert(blob.begin() + static_cast<std::ptrdiff_t>(*anchor), field.begin(), field.end());
      if (!adjust_nested_length(blob, static_cast<int>(field.size()))) continue;
    } else {
      continue;
    }
    if (on) {
      if (blob.size() < 3) continue;
      if (!find(blob, kTrueField)) {
        const bool zero_tail =
            blob.size() > 3 && std::all_of(blob.end() - 4, blob.end(), [](auto b) { return b == 0; });
        std::size_t at = 0;
        if (zero_tail) {
          at = blob.size() - 4;
        } else if (auto anchor = find(blob, kTrueFieldAnchor)) {
          at = *anchor + kTrueFieldAnchor.size();
        } else {
          continue;
        }
        blob.insert(blob.begin() + static_cast<std::ptrdiff_t>(at), kTrueField.begin(), kTrueField.end());
        if (!adjust_nested_length(blob, 3)) continue;
      }
    } else {
      auto cleared = clear_night_light_settings_flag(std::move(blob));
      if (!cleared) continue;
      blob = std::move(*cleared);
    }
    auto refreshed = refresh_blob_timestamp(std::move(blob), now_unix_s);
    if (!refreshed) continue;
    if (auto w = write_night_light_blob(registry, key, *refreshed); !w) return w;
    written_any = true;
  }
  if (on) {
    if (auto again = read_night_light_blob(registry, kNightLightStateKey); again && again->size() >= 18) {
      bump_counter(*again);
      if (auto w = write_night_light_blob(registry, kNightLightStateKey, *again); !w)
        log::warn(kDisplayTarget, "Night light preview refresh failed: {}", customize_error_message(w.error()));
    }
  }
  if (!written_any) return std::unexpected(unavailable());
  return {};
}

bool read_night_light_on(platform::Registry& registry) {
  auto state = read_night_light_blob(registry, kNightLightStateKey);
  return state && state->size() >= 19 && (*state)[18] == kOn;
}

std::int32_t read_night_light_strength(platform::Registry& registry) {
  constexpr std::int32_t kDefault = 47;
  auto blob = read_night_light_blob(registry, kNightLightSettingsKey);
  if (!blob) return kDefault;
  auto at = find(*blob, kTemperature);
  if (!at) return kDefault;
  auto raw = decode_blob_varint(std::span(*blob).subspan(*at + 2));
  if (!raw) return kDefault;
  const auto t = static_cast<std::int64_t>(raw->first >> 1) ^ -static_cast<std::int64_t>(raw->first & 1);
  if (t < 1200 || t > 6500) return kDefault;
  return static_cast<std::int32_t>(((6500 - t) * 100 + 2648) / 5300);
}

}  // namespace vexa::app::personalize
