#pragma once
// Window records and monitors as the shell and its back-ends see them. A record is owned by the
// shell and touched only on the UI thread; copies travel elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::shell {

struct Monitor {
  std::string name;
  std::int32_t x = 0, y = 0;            // physical position
  std::uint32_t width = 0, height = 0;  // physical size
  double scale = 1.0;
  bool primary = false;
  // The descriptions of the physical monitors behind this display monitor ("Generic PnP Monitor");
  // none when asking for them fails.
  std::optional<std::vector<std::string>> physical_descriptions = std::vector<std::string>{"Generic PnP Monitor"};
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 800, height = 600;
  std::optional<std::uint32_t> min_width, min_height, max_width, max_height;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool closable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool shadow = true;
  bool file_drop = true;
  bool focusable = true;
  bool transparent = false;  // fixed at creation
  // The webview's general autofill (form and address suggestions); switched off per window.
  bool general_autofill = true;
  // The X11 window id under GTK; under headless a number unique in the host root.
  std::uint64_t native_handle = 0;
};

enum class WindowEventKind : std::uint8_t {
  CloseRequested,
  Focused,
  Unfocused,
  Moved,
  Resized,
  Shown,
  Hidden,
  Minimized,
  Destroyed,
};

[[nodiscard]] std::string_view window_event_name(WindowEventKind kind);

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

}  // namespace vexa::shell
