#pragma once
// The statistics overlay's stored settings in the option store: the scalar keys and their
// defaults, the 4-byte number readers, and the item list `overlayItems`, which only the operations
// here write. A list in memory after a read or a write is normalised: ascending by `index`, with
// `index` equal to the position. Item commands hold `OverlayItemsMutationLock` around each
// read-modify-persist; these operations take no lock and block the caller for the database.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/runtime/store.h"
#include "src/contract/overlay_item.h"

namespace vexa::app {

inline constexpr std::string_view kOverlayItemsKey = "overlayItems";
inline constexpr std::string_view kOverlayEnabledKey = "overlayEnabled";
inline constexpr std::string_view kOverlayVerticalKey = "overlayVertical";
inline constexpr std::string_view kOverlayBackgroundColorKey = "overlayBackgroundColor";
inline constexpr std::string_view kOverlayFontColorKey = "overlayFontColor";
inline constexpr std::string_view kOverlayFontColor2Key = "overlayFontColor2";
inline constexpr std::string_view kOverlayFontHeightKey = "overlayFontHeight";
inline constexpr std::string_view kOverlayMonitorKey = "overlayMonitor";
inline constexpr std::string_view kOverlayXKey = "overlayX";
inline constexpr std::string_view kOverlayYKey = "overlayY";
inline constexpr std::string_view kOverlayKeybindKey = "overlayKeybind";
inline constexpr std::string_view kOverlayStyleKey = "overlayStyle";

// Defaults of the scalar keys (colours ARGB).
inline constexpr std::uint32_t kDefaultOverlayBackgroundColor = 0x7D000000;
inline constexpr std::uint32_t kDefaultOverlayFontColor = 0xFFFFFFFF;
inline constexpr std::uint32_t kDefaultOverlayFontColor2 = 0xDCFFFFFF;
inline constexpr std::int32_t kDefaultOverlayFontHeight = 24;
inline constexpr std::string_view kDefaultOverlayKeybind = "Ctrl+Shift+Y";
inline constexpr std::string_view kDefaultOverlayStyle = "Default";

inline constexpr std::string_view kOverlayItemsNotUnique = "overlay item IDs must be unique";

// A 4-byte little-endian number under `key`; another length, an absent key and a read error (not
// logged) give nothing. Callers read the bits as u32, i32 or f32.
[[nodiscard]] std::optional<std::uint32_t> read_stored_int_option(const store::Tree& tree, std::string_view key);
[[nodiscard]] inline std::optional<std::uint32_t> read_unsigned_option(const store::Tree& tree, std::string_view key) {
  return read_stored_int_option(tree, key);
}
// `overlayFontHeight`, signed.
[[nodiscard]] std::optional<std::int32_t> read_overlay_integer_option(const store::Tree& tree);
[[nodiscard]] std::optional<float> read_stored_float_option(const store::Tree& tree, std::string_view key);

// The two canonical items: `Fps` without a label, then `CpuLoad` labelled "CPU %".
[[nodiscard]] std::vector<contract::OverlayItem> default_overlay_items();

// Sorted by (index, input position), then renumbered from 0; a repeated id fails with
// "overlay item IDs must be unique".
[[nodiscard]] std::expected<std::vector<contract::OverlayItem>, std::string> normalize_overlay_items(
    std::vector<contract::OverlayItem> items);

// The compact JSON array of the stored form ("[]" for none).
[[nodiscard]] std::string serialize_overlay_items(const std::vector<contract::OverlayItem>& items);

// The stored items, normalised. An absent key stores and returns the canonical items; a value
// that does not read, or holds a repeated id, is replaced by them with WARN "replacing overlayItems
// with canonical defaults: " and the reason. A database read error is "failed to read
// overlayItems: " and the error; nothing is written then. The normalised form is not written back,
// but a label over `overlay::kMaxItemLabelBytes` (kept by an older build) is shortened to it on a
// character boundary, with a WARN, and the list with the shortened labels is stored.
[[nodiscard]] std::expected<std::vector<contract::OverlayItem>, std::string> read_overlay_settings(
    const store::Database& db, const store::Tree& tree);

// Normalises, stores under `overlayItems` in one transaction, then flushes; returns the list.
[[nodiscard]] std::expected<std::vector<contract::OverlayItem>, std::string> persist_overlay_items(
    const store::Database& db, const store::Tree& tree, const std::vector<contract::OverlayItem>& items);

// Stores the canonical items (with a WARN naming `reason` when one is given).
[[nodiscard]] std::expected<std::vector<contract::OverlayItem>, std::string> install_canonical_overlay_items(
    const store::Database& db, const store::Tree& tree, std::optional<std::string_view> reason);

}  // namespace vexa::app
