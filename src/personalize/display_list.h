#pragma once
// The active displays as the personalise page lists them, and the display id the page names a
// display by: the adapter LUID's high part (signed), its low part and the target id, in decimal,
// joined by ':'. Synchronous; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/display_config.h"
#include "libs/platform/platform.h"
#include "src/contract/personalize_records.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {

struct DisplayId {
  std::int32_t adapter_high = 0;
  std::uint32_t adapter_low = 0;
  std::uint32_t target = 0;
  friend bool operator==(const DisplayId&, const DisplayId&) = default;
};

[[nodiscard]] std::string display_id_text(const DisplayId& id);
// "unknown_display" for any other form.
[[nodiscard]] std::expected<DisplayId, CustomizeError> parse_display_id(std::string_view text);

// The active paths and their modes of one configuration query, asked again while the
// configuration changes between the size query and the query (122).
[[nodiscard]] std::expected<platform::DisplayConfiguration, DisplayQueryFailure> query_active_display_config(
    platform::DisplayConfig& displays);
// The device's modes of at least 800x600 and 1 Hz, each once, the current one added when missing,
// largest pixel count first, then highest refresh.
[[nodiscard]] std::vector<contract::DisplayMode> list_display_modes(platform::DisplayConfig& displays,
                                                                    std::string_view device,
                                                                    const contract::DisplayMode& current);
struct DisplayPathCursor {
  std::vector<platform::DisplayPath> paths;
  std::size_t next = 0;
};
// The next path that can be described (active, with a source name and a current mode of at least
// 800x600); nothing at the end.
[[nodiscard]] std::optional<contract::DisplayInfo> next_display_info(platform::DisplayConfig& displays,
                                                                     DisplayPathCursor& cursor);

// In path order; the failing query with its Windows error when the configuration cannot be read.
[[nodiscard]] std::expected<std::vector<contract::DisplayInfo>, DisplayQueryFailure> list_active_monitors(
    const platform::Platform& p);

}  // namespace vexa::app::personalize
