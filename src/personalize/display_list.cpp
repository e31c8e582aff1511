#include "src/personalize/display_list.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "libs/platform/display_config.h"

namespace vexa::app::personalize {
namespace {

// Digits with an optional sign; nothing for an empty text, a stray character or an overflow.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFll) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(value);
}

}  // namespace

std::string display_id_text(const DisplayId& id) {
  return fmt::format("{}:{}:{}", id.adapter_high, id.adapter_low, id.target);
}

std::expected<DisplayId, CustomizeError> parse_display_id(std::string_view text) {
  const CustomizeError unknown(CustomizeFault::UnknownDisplay);
  const auto first = text.find(':');
  if (first == std::string_view::npos || first == 0) return std::unexpected(unknown);
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::unexpected(unknown);
  auto high = parse_decimal<std::int32_t>(text.substr(0, first), true);
  auto low = parse_decimal<std::uint32_t>(text.substr(first + 1, second - first - 1), false);
  auto target = parse_decimal<std::uint32_t>(text.substr(second + 1), false);
  if (!high || !low || !target) return std::unexpected(unknown);
  return DisplayId{*high, *low, *target};
}

std::expected<platform::DisplayConfiguration, DisplayQueryFailure> query_active_display_config(
    platform::DisplayConfig& displays) {
  for (;;) {
    auto sizes = displays.buffer_sizes();
    if (!sizes) return std::unexpected(DisplayQueryFailure{DisplayQueryFailure::Call::BufferSizes, sizes.error().code});
    auto config = displays.query_config(sizes->first, sizes->second);
    if (config) return std::move(*config);
    if (config.error().code != platform::win::kInsufficientBuffer)
      return std::unexpected(DisplayQueryFailure{DisplayQueryFailure::Call::QueryConfig, config.error().code});
  }
}

std::vector<contract::DisplayMode> list_display_modes(platform::DisplayConfig& displays, std::string_view device,
                                                      const contract::DisplayMode& current) {
  std::vector<contract::DisplayMode> modes;
  auto same = [](const contract::DisplayMode& a, const contract::DisplayMode& b) {
    return a.width == b.width && a.height == b.height && a.refresh == b.refresh;
  };
  auto add = [&](const contract::DisplayMode& m) {
    if (std::none_of(modes.begin(), modes.end(), [&](const auto& e) { return same(e, m); })) modes.push_back(m);
  };
  for (std::int32_t n = 0;; ++n) {
    auto mode = displays.enum_display_settings(device, n);
    if (!mode) break;
    if (mode->width >= 800 && mode->height >= 600 && mode->frequency >= 1)
      add({mode->width, mode->height, mode->frequency});
  }
  add(current);
  std::stable_sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) {
    const auto pa = static_cast<std::int64_t>(a.width) * a.height;
    const auto pb = static_cast<std::int64_t>(b.width) * b.height;
    if (pa != pb) return pa > pb;
    return a.refresh > b.refresh;
  });
  return modes;
}

std::optional<contract::DisplayInfo> next_display_info(platform::DisplayConfig& displays, DisplayPathCursor& cursor) {
  while (cursor.next < cursor.paths.size()) {
    const auto& path = cursor.paths[cursor.next++];
    const auto position = static_cast<std::int32_t>(cursor.next);
    if ((path.flags & platform::kDisplayPathActive) == 0) continue;
    auto device = displays.source_device_name(path);
    if (!device || device->empty()) continue;
    contract::DisplayInfo info;
    info.number = position;
    if (auto at = device->rfind("DISPLAY"); at != std::string::npos) {
      std::string digits;
      for (char c : std::string_view(*device).substr(at + 7))
        if (c >= '0' && c <= '9') digits += c;
      if (auto n = parse_decimal<std::int32_t>(digits, false)) info.number = *n;
    }
    auto friendly = displays.target_friendly_name(path);
    info.name = friendly && !friendly->empty() ? *friendly : fmt::format("Display {}", info.number);
    if (auto c2 = displays.advanced_color_info2(path)) {
      info.hdr_supported = c2->high_dynamic_range_supported && !c2->advanced_color_limited_by_policy;
      info.hdr_enabled = info.hdr_supported && (c2->active_color_mode == 2 || c2->high_dynamic_range_user_enabled);
    } else if (auto c = displays.advanced_color_info(path)) {
      info.hdr_supported = c->advanced_color_supported && !c->wide_color_enforced && !c->advanced_color_force_disabled;
      info.hdr_enabled = info.hdr_supported && c->advanced_color_enabled;
    }
    auto current = displays.enum_display_settings(*device, platform::kEnumCurrentSettings);
    if (!current || current->width < 800 || current->height < 600 || current->frequency < 1) continue;
    info.width = current->width;
    info.height = current->height;
    info.refresh = current->frequency;
    info.modes = list_display_modes(displays, *device, {info.width, info.height, info.refresh});
    info.id = display_id_text({path.adapter_high, path.adapter_low, path.target_id});
    return info;
  }
  return std::nullopt;
}

std::expected<std::vector<contract::DisplayInfo>, DisplayQueryFailure> list_active_monitors(
    const platform::Platform& p) {
  if (!p.displays)
    return std::unexpected(
        DisplayQueryFailure{DisplayQueryFailure::Call::BufferSizes, platform::win::kCallNotImplemented});
  auto config = query_active_display_config(*p.displays);
  if (!config) return std::unexpected(config.error());
  DisplayPathCursor cursor{std::move(config->paths), 0};
  std::vector<contract::DisplayInfo> out;
  while (auto info = next_display_info(*p.displays, cursor)) out.push_back(std::move(*info));
  return out;
}

}  // namespace vexa::app::personalize
