#pragma once
// Click-through of the picture-in-picture window: WS_EX_LAYERED and WS_EX_TRANSPARENT on the
// window and every window of its tree (alpha 255 for windows that were not layered, an empty
// region where the styles do not stick), each saved style and region told to the watchdog
// ("style <hwnd> <pid> <exstyle>", "region <hwnd> <pid>"), and the release that puts everything
// back and writes "release". Windows are restored only while they exist and still belong to the
// recorded process.
//
// Locks: callers that act for the user hold the operation lock; `apply_click_through_to_window`
// runs under the state lock, the release takes it only to empty the state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "src/personalize/pip/pip_windows.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app::personalize {

inline constexpr std::string_view kPipTarget = "VEXA::personalize::pip";
inline constexpr std::string_view kPipWatchdogTarget = "VEXA::personalize::pip::watchdog";

// The window itself and all its descendants, by ascending handle, without duplicates.
[[nodiscard]] std::vector<std::uint64_t> collect_window_tree(platform::TopLevelWindows& windows, std::uint64_t hwnd);
// True when something changed. `data` is the locked state.
bool apply_click_through_to_window(PipServices& pip, PipStateData& data, std::uint64_t hwnd, bool save);
[[nodiscard]] bool is_click_through_applied(platform::TopLevelWindows& windows, std::uint64_t hwnd);
void refresh_window_frame(platform::TopLevelWindows& windows, std::uint64_t hwnd);

[[nodiscard]] std::expected<PipClickThroughStatus, PipError> current_click_through_status(PipServices& pip);
// The caller holds the operation lock. Emits through the stored application handle.
[[nodiscard]] std::expected<PipClickThroughStatus, PipError> enable_click_through_for_window(PipServices& pip,
                                                                                             std::uint64_t hwnd);
void reapply_pip_click_through(PipServices& pip, std::uint64_t hwnd);
void release_pip_click_through(PipServices& pip);
// Takes the operation lock itself; `hwnd` nullopt: the remembered window, else the first listed one.
[[nodiscard]] std::expected<PipClickThroughStatus, PipFault> apply_pip_click_through_toggle(
    PipServices& pip, std::optional<std::string_view> hwnd);

}  // namespace vexa::app::personalize
