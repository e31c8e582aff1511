#pragma once
// `OverlayMessage`: everything the desktop program sends the overlay program on the overlay pipe,
// one message per frame. The desktop program encodes (`encode_overlay_message`, one exactly sized
// buffer); the overlay program decodes (`decode_overlay_message`: a 1 MiB budget, every nested
// index range-checked, no byte left over). Variant order and field order are the wire layout,
// append only; the first byte of a message is its variant index (Quit is the single byte 02).
//
// The other direction carries no message: the overlay program writes raw 4-byte little-endian i32
// frames, -1 for its heartbeat and otherwise the id of a pressed hotkey (`kHeartbeatId`), and one
// 16-byte `HotkeyReport` frame after each `SetHotKey`. A reader ignores frames of other sizes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/codec/decode_error.h"
#include "libs/overlaylib/overlay_types.h"

namespace vexa::overlay {

inline constexpr std::int32_t kHeartbeatId = -1;
// Largest encoded message, the frame limit of the overlay pipe (both directions).
inline constexpr std::uint64_t kOverlayMessageLimit = 1'048'576;

// The codec's duration: whole seconds, then nanoseconds (a count of 10^9 or more carries into the
// seconds when read; a carry past the seconds' range is a decode failure).
struct Duration {
  static constexpr std::string_view kTypeName = "Duration";
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("secs", r.secs);
    v("nanos", r.nanos);
  }
  friend bool operator==(const Duration&, const Duration&) = default;
};

// How an external overlay copies the window it mirrors.
enum class CaptureStrategy : std::uint8_t { PrintWindow, DwmThumbnail };
constexpr auto codec_enum(CaptureStrategy) {
  return codec::EnumDescription<2>{"CaptureStrategy", {"PrintWindow", "DwmThumbnail"}};
}

namespace message {

// Colours are ARGB (0xAARRGGBB); x and y are fractions (0.0 to 1.0) of the monitor's area.
struct InitializeStatistics {
  static constexpr std::string_view kTypeName = "InitializeStatistics";
  std::uint32_t background_color = 0;
  std::uint32_t font_color = 0;
  std::uint32_t font_color2 = 0;
  bool enabled = false;
  float x = 0;
  float y = 0;
  std::int32_t font_height = 0;
  bool vertical = false;
  std::uint64_t monitor = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("background_color", r.background_color);
    v("font_color", r.font_color);
    v("font_color2", r.font_color2);
    v("enabled", r.enabled);
    v("x", r.x);
    v("y", r.y);
    v("font_height", r.font_height);
    v("vertical", r.vertical);
    v("monitor", r.monitor);
  }
  friend bool operator==(const InitializeStatistics&, const InitializeStatistics&) = default;
};

struct InitializeExternal {
  static constexpr std::string_view kTypeName = "InitializeExternal";
  std::uint64_t id = 0;
  bool enabled = false;
  float x = 0;
  float y = 0;
  std::uint64_t monitor = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<Duration> period;  // absent: 1 s
  CaptureStrategy capture = CaptureStrategy::PrintWindow;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("enabled", r.enabled);
    v("x", r.x);
    v("y", r.y);
    v("monitor", r.monitor);
    v("width", r.width);
    v("height", r.height);
    v("period", r.period);
    v("capture_strategy", r.capture);
  }
  friend bool operator==(const InitializeExternal&, const InitializeExternal&) = default;
};

VEXA_EMPTY_RECORD(Quit, "Quit")

struct Show {
  static constexpr std::string_view kTypeName = "Show";
  bool show = false;
  OverlayTarget target;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("show", r.show);
    v("target", r.target);
  }
  friend bool operator==(const Show&, const Show&) = default;
};

struct Enable {
  static constexpr std::string_view kTypeName = "Enable";
  bool enabled = false;
  OverlayTarget target;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
    v("target", r.target);
  }
  friend bool operator==(const Enable&, const Enable&) = default;
};

struct Move {
  static constexpr std::string_view kTypeName = "Move";
  float x = 0;
  float y = 0;
  OverlayTarget target;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("x", r.x);
    v("y", r.y);
    v("target", r.target);
  }
  friend bool operator==(const Move&, const Move&) = default;
};

struct SetMonitor {
  static constexpr std::string_view kTypeName = "SetMonitor";
  std::uint64_t monitor = 0;
  OverlayTarget target;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("monitor", r.monitor);
    v("target", r.target);
  }
  friend bool operator==(const SetMonitor&, const SetMonitor&) = default;
};

VEXA_ONE_FIELD_RECORD(SetFontHeight, "SetFontHeight", std::int32_t, height)

struct SetFontColor {
  static constexpr std::string_view kTypeName = "SetFontColor";
  std::uint32_t color1 = 0;  // labels
  std::uint32_t color2 = 0;  // values
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("color1", r.color1);
    v("color2", r.color2);
  }
  friend bool operator==(const SetFontColor&, const SetFontColor&) = default;
};

VEXA_ONE_FIELD_RECORD(SetBackgroundColor, "SetBackgroundColor", std::uint32_t, color)
VEXA_ONE_FIELD_RECORD(SetVertical, "SetVertical", bool, vertical)
VEXA_ONE_FIELD_RECORD(AddItem, "AddItem", std::vector<OverlayItemEntry>, entries)
// (id, value) pairs; the value is not optional here.
using ValueUpdates = std::vector<std::pair<std::int32_t, OverlayValue>>;
VEXA_ONE_FIELD_RECORD(UpdateItem, "UpdateItem", ValueUpdates, updates)
VEXA_ONE_FIELD_RECORD(DeleteItem, "DeleteItem", std::vector<std::int32_t>, ids)

struct SetExternalWindow {
  static constexpr std::string_view kTypeName = "SetExternalWindow";
  std::uint64_t id = 0;
  std::uint64_t hwnd = 0;  // 0: none
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("hwnd", r.hwnd);
  }
  friend bool operator==(const SetExternalWindow&, const SetExternalWindow&) = default;
};

struct SetHotKey {
  static constexpr std::string_view kTypeName = "SetHotKey";
  std::int32_t id = 0;
  std::uint32_t modifiers = 0;  // MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8
  std::uint32_t key = 0;        // virtual-key code
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("modifiers", r.modifiers);
    v("virtual_key", r.key);
  }
  friend bool operator==(const SetHotKey&, const SetHotKey&) = default;
};

VEXA_ONE_FIELD_RECORD(UnsetHotKey, "UnsetHotKey", std::int32_t, id)
// (id, index) pairs.
using ItemOrder = std::vector<std::pair<std::int32_t, std::uint64_t>>;
VEXA_ONE_FIELD_RECORD(ReorderItems, "ReorderItems", ItemOrder, order)

}  // namespace message

struct OverlayMessage
    : std::variant<message::InitializeStatistics, message::InitializeExternal, message::Quit, message::Show,
                   message::Enable, message::Move, message::SetMonitor, message::SetFontHeight, message::SetFontColor,
                   message::SetBackgroundColor, message::SetVertical, message::AddItem, message::UpdateItem,
                   message::DeleteItem, message::SetExternalWindow, message::SetHotKey, message::UnsetHotKey,
                   message::ReorderItems> {
  static constexpr std::string_view kTypeName = "OverlayMessage";
  using variant::variant;
  friend bool operator==(const OverlayMessage& a, const OverlayMessage& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// The variant's name ("Quit", "SetHotKey", ...), for log lines.
// The outcome of one `SetHotKey`, 16 bytes little-endian in this order: i32 id, u32 modifiers,
// u32 virtual key (both as asked), u32 the Windows error of RegisterHotKey (0: registered, 1409:
// another program holds the combination). Append only.
inline constexpr std::size_t kHotkeyReportSize = 16;
struct HotkeyReport {
  std::int32_t id = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t virtual_key = 0;
  std::uint32_t error = 0;
  friend bool operator==(const HotkeyReport&, const HotkeyReport&) = default;
};
[[nodiscard]] std::vector<std::uint8_t> encode_hotkey_report(const HotkeyReport& report);
// Nullopt for a frame of any other size.
[[nodiscard]] std::optional<HotkeyReport> decode_hotkey_report(std::span<const std::uint8_t> frame);

[[nodiscard]] std::string_view overlay_message_name(const OverlayMessage& message);

// Exact encoded length (the size pass of the one-allocation encoding).
[[nodiscard]] std::uint64_t overlay_message_size(const OverlayMessage& message);
// `entries` as `AddItem` messages that each encode to at most `limit` bytes, in order (one message
// when they fit in one; none for no entries). An entry too large for any message on its own gets
// a message of its own.
[[nodiscard]] std::vector<message::AddItem> split_add_item(std::vector<OverlayItemEntry> entries,
                                                           std::uint64_t limit = kOverlayMessageLimit);
// Size pass, then one write into a buffer of exactly that size.
[[nodiscard]] std::vector<std::uint8_t> encode_overlay_message(const OverlayMessage& message);

inline constexpr std::string_view kOverlayTrailingBytesText = "overlay message contains trailing bytes";
// One whole frame payload: a 1 MiB budget, nested indices checked, nothing left over.
[[nodiscard]] std::expected<OverlayMessage, codec::DecodeError> decode_overlay_message(
    std::span<const std::uint8_t> payload);

}  // namespace vexa::overlay
