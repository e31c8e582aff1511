#pragma once
// The desktop's overlay item: one line of the in-game statistics overlay, stored as an element of
// the option `overlayItems` and sent by the front-end as the argument of the overlay item
// commands. JSON form: {"id": i32, "label": string, "data_source": name, "index": u64} in this
// order; read from that object (other keys skipped) or from a four-element array.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

// Which live value an item shows; the JSON names by index.
enum class OverlayDataSource : std::uint8_t {
  CpuTemperature,
  CpuLoad,
  CpuFrequency,
  CpuVoltage,
  GpuTemperature,
  GpuLoad,
  GpuFrequency,
  RamLoad,
  Fps,
  RecordingIndicator,
  VpnIndicator,
  GpuVoltage,
  GameLatency,
  LiveBoostIndicator,
  BackgroundControl,
  CoreDirector,
};
inline constexpr std::array<std::string_view, 16> kOverlayDataSourceNames = {"CpuTemperature",
                                                                             "CpuLoad",
                                                                             "CpuFrequency",
                                                                             "CpuVoltage",
                                                                             "GpuTemperature",
                                                                             "GpuLoad",
                                                                             "GpuFrequency",
                                                                             "RamLoad",
                                                                             "Fps",
                                                                             "RecordingIndicator",
                                                                             "VpnIndicator",
                                                                             "GpuVoltage",
                                                                             "GameLatency",
                                                                             "LiveBoostIndicator",
                                                                             "BackgroundControl",
                                                                             "CoreDirector"};

struct OverlayItem {
  std::int32_t id = 0;
  std::string label;
  OverlayDataSource data_source = OverlayDataSource::CpuTemperature;
  std::uint64_t index = 0;
  friend bool operator==(const OverlayItem&, const OverlayItem&) = default;
};

[[nodiscard]] std::expected<OverlayItem, json::JsonError> read_overlay_item(const json::Value& v);
// The array of items; the first refused element refuses the whole list.
[[nodiscard]] std::expected<std::vector<OverlayItem>, json::JsonError> read_overlay_items(const json::Value& v);
void write_overlay_item(json::Writer& w, const OverlayItem& item);
void write_overlay_items(json::Writer& w, const std::vector<OverlayItem>& items);

}  // namespace vexa::app::contract
