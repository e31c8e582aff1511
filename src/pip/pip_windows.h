#pragma once
// Picture-in-picture window operations: remembering the window the user chose
// (`remember_pip_window` {hwnd}) and resizing it (`resize_pip_window` {hwnd, width, height},
// clamped to 160..1920 x 90..1080, without moving, reordering or activating it), the event
// `pip_window_updated` with the remembered window's candidate, and `pip_click_through_changed`.
//
// A handle is unsigned decimal text ("+" allowed in front). Failure codes, the commands' answers:
//   pip_unknown_window  not a number            pip_window_closed  0, no such window, or gone
//   pip_not_a_popup     not a candidate         pip_state_busy     the shared state is poisoned
//   pip_resize_failed   the system refused the resize (its error goes to the log)
//
// The window list, its inspection (which window is a likely picture-in-picture one) and
// click-through belong to the picture-in-picture area; until it is built the inspector describes
// no window, so both commands answer "pip_window_closed" for every existing window.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/platform/top_level_windows.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/shell/invocation.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app {

inline constexpr std::int32_t kPipMinWidth = 160;
inline constexpr std::int32_t kPipMaxWidth = 1920;
inline constexpr std::int32_t kPipMinHeight = 90;
inline constexpr std::int32_t kPipMaxHeight = 1080;

enum class PipError : std::uint8_t { UnknownWindow, WindowClosed, NotAPopup, StateBusy, ResizeFailed };
[[nodiscard]] std::string_view pip_error_code(PipError error);

// One window as the page lists it.
struct PipWindowCandidate {
  std::uint64_t hwnd = 0;
  std::string title;
  std::string process_name;
  std::string display;
  std::uint32_t pid = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool likely_pip = false;
};
// {"hwnd": decimal text, "title", "processName", "display", "pid", "width", "height", "likelyPip"}
[[nodiscard]] json::Value pip_candidate_json(const PipWindowCandidate& candidate);

// The shared picture-in-picture state (placeholder of the picture-in-picture area's record).
struct PipStateData {
  std::optional<std::uint64_t> remembered;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_size;
  bool click_through_active = false;
  std::optional<std::uint64_t> click_through_window;
  std::optional<std::string> click_through_display;
};
struct PipState {
  PoisonMutex<PipStateData> data;
};

// Describes a window as a picture-in-picture candidate; nullopt when it cannot.
using PipWindowInspector = std::function<std::optional<PipWindowCandidate>(std::uint64_t hwnd)>;
// The inspector until the picture-in-picture area brings its own: it describes no window.
[[nodiscard]] PipWindowInspector no_pip_window_inspector();

// What the operations work on (shared state of the program).
struct PipServices {
  std::shared_ptr<platform::TopLevelWindows> windows;
  PipWindowInspector inspect = no_pip_window_inspector();
  std::shared_ptr<PipState> state = std::make_shared<PipState>();
};

[[nodiscard]] std::expected<std::uint64_t, PipError> parse_window_handle(std::string_view text);

// `shell` may be null (no events then).
[[nodiscard]] std::expected<void, PipError> remember_pip_window(PipServices& pip, shell::Shell* shell,
                                                                std::string_view hwnd);
[[nodiscard]] std::expected<PipWindowCandidate, PipError> resize_pip_window(PipServices& pip, std::string_view hwnd,
                                                                            std::int32_t width, std::int32_t height);
void emit_pip_click_through_changed(PipServices& pip, shell::Shell& shell);

// The two picture-in-picture window commands of the Windows-customisation group (the group's
// router hands them here); "not_available" for any other name.
bool windows_customize_group(shell::Invocation inv);

}  // namespace vexa::app
