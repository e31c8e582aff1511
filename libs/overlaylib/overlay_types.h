#pragma once
// The overlay's shared vocabulary, built into the desktop program and the overlay program alike:
// which live value a statistics item shows (`OverlayDataSource`), which overlay a message addresses
// (`OverlayTarget`), the statistics item itself (`OverlayItem`) and the values items show
// (`OverlayValue`). Indices and field orders are the overlay pipe's wire format (append only);
// overlay_message.h lists the messages that carry them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::overlay {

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
  GpuVoltage,  // after VpnIndicator: declaration order is the wire order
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
constexpr auto codec_enum(OverlayDataSource) {
  return codec::EnumDescription<16>{"OverlayDataSource", kOverlayDataSourceNames};
}

// The statistics overlay (wire 00), or one external (mirrored-window) overlay by its id (01, id).
struct StatisticsTarget {
  static constexpr std::string_view kTypeName = "Statistics";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const StatisticsTarget&, const StatisticsTarget&) = default;
};
struct ExternalTarget {
  static constexpr std::string_view kTypeName = "External";
  static constexpr bool kDebugTuple = true;
  std::uint64_t id = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
  }
  friend bool operator==(const ExternalTarget&, const ExternalTarget&) = default;
};
struct OverlayTarget : std::variant<StatisticsTarget, ExternalTarget> {
  static constexpr std::string_view kTypeName = "OverlayTarget";
  using variant::variant;

  [[nodiscard]] static OverlayTarget statistics() { return StatisticsTarget{}; }
  [[nodiscard]] static OverlayTarget external(std::uint64_t id) { return ExternalTarget{id}; }
  [[nodiscard]] bool is_external() const { return index() == 1; }
  // 0 for the statistics overlay.
  [[nodiscard]] std::uint64_t external_id() const { return is_external() ? std::get<1>(*this).id : 0; }
  friend bool operator==(const OverlayTarget& a, const OverlayTarget& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};
inline constexpr std::array<std::string_view, 2> kOverlayTargetNames = {"Statistics", "External"};

// The longest label an item may have, in UTF-8 bytes. The overlay draws an item's label and value
// on one line of a window at most 32767 pixels wide; at the default font height (24 px, glyphs
// 12 px wide) 256 characters already take 3072 px, most of a 4K monitor's width. It also keeps an
// item small on the wire: an `AddItem` of a thousand items at this bound is about a quarter of the
// pipe's 1 MiB frame limit.
inline constexpr std::size_t kMaxItemLabelBytes = 256;

// One line of the statistics overlay; `index` is its sort position.
struct OverlayItem {
  static constexpr std::string_view kTypeName = "OverlayItem";
  std::int32_t id = 0;
  std::string label;
  OverlayDataSource data_source = OverlayDataSource::CpuTemperature;
  std::uint64_t index = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("label", r.label);
    v("data_source", r.data_source);
    v("index", r.index);
  }
  friend bool operator==(const OverlayItem&, const OverlayItem&) = default;
};

enum class LiveBoostStatus : std::uint8_t { Disabled, Inactive, Active, Releasing };
constexpr auto codec_enum(LiveBoostStatus) {
  return codec::EnumDescription<4>{"LiveBoostStatus", {"Disabled", "Inactive", "Active", "Releasing"}};
}

struct BackgroundControlSummary {
  static constexpr std::string_view kTypeName = "BackgroundControlSummary";
  std::uint64_t isolated_processes = 0;  // processes moved to the background CPU layout
  std::uint64_t paused_services = 0;     // services currently stopped
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("isolated_processes", r.isolated_processes);
    v("paused_services", r.paused_services);
  }
  friend bool operator==(const BackgroundControlSummary&, const BackgroundControlSummary&) = default;
};

enum class CoreDirectorMode : std::uint8_t { CpuSet, Affinity };
constexpr auto codec_enum(CoreDirectorMode) {
  return codec::EnumDescription<2>{"CoreDirectorMode", {"CpuSet", "Affinity"}};
}

struct CoreDirectorApplication {
  static constexpr std::string_view kTypeName = "CoreDirectorApplication";
  CoreDirectorMode mode = CoreDirectorMode::CpuSet;
  std::string mask;  // hexadecimal digits, no prefix
  std::optional<std::string> topology_name;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("mode", r.mode);
    v("mask", r.mask);
    v("topology_name", r.topology_name);
  }
  friend bool operator==(const CoreDirectorApplication&, const CoreDirectorApplication&) = default;
};

struct CoreDirectorSummary {
  static constexpr std::string_view kTypeName = "CoreDirectorSummary";
  std::vector<CoreDirectorApplication> applications;  // empty: nothing directed
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("applications", r.applications);
  }
  friend bool operator==(const CoreDirectorSummary&, const CoreDirectorSummary&) = default;
};

namespace value {
VEXA_ONE_FIELD_RECORD(String, "String", std::string, text)
VEXA_ONE_FIELD_RECORD(LiveBoost, "LiveBoostStatus", LiveBoostStatus, status)
VEXA_ONE_FIELD_RECORD(BackgroundControl, "BackgroundControlSummary", BackgroundControlSummary, summary)
VEXA_ONE_FIELD_RECORD(CoreDirector, "CoreDirectorSummary", CoreDirectorSummary, summary)
}  // namespace value

// The current value of an item: a ready-formatted text, or one of the structured values.
struct OverlayValue : std::variant<value::String, value::LiveBoost, value::BackgroundControl, value::CoreDirector> {
  static constexpr std::string_view kTypeName = "OverlayValue";
  using variant::variant;
  friend bool operator==(const OverlayValue& a, const OverlayValue& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// Whether `value` is the variant that an item of `source` shows: `String` for sources 0 to 12,
// the structured value named after the source for the last three.
[[nodiscard]] bool value_matches_source(OverlayDataSource source, const OverlayValue& value);

// An item with its value for `AddItem` (absent: no value yet): on the wire the item's four
// fields, then the value.
struct OverlayItemEntry {
  static constexpr std::string_view kTypeName = "OverlayItemEntry";
  OverlayItem item;
  std::optional<OverlayValue> value;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("item", r.item);
    v("value", r.value);
  }
  friend bool operator==(const OverlayItemEntry&, const OverlayItemEntry&) = default;
};

// Adds the encoded size of `value` (its index included) to `total`.
void overlay_value_encoded_size(const OverlayValue& value, std::uint64_t& total);
// Appends the index and payload of `value`.
void encode_overlay_value(const OverlayValue& value, std::vector<std::uint8_t>& out);

}  // namespace vexa::overlay
