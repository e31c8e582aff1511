#pragma once
// The icon of a file on disk as a "data:image/png;base64," text the front-end shows directly.
// The chain prefers the shell's 256 x 256 jumbo icon, refuses jumbo pictures that are a small icon
// padded into the large canvas, then takes the file's icon resources at 256, 128, 64 and 48
// pixels, and last the shell's standard large icon. Every icon handle and bitmap is released
// before the operation that obtained it returns; only texts leave this module. Every log line is
// DEBUG under "VEXA::icons::windows".
//
// Synchronous: the calls block on the shell. They keep no shared state and may run on many
// threads at once; async code uses `extract_icon_blocking` or a worker pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/com.h"
#include "libs/platform/file_system.h"
#include "libs/platform/images.h"
#include "libs/platform/shell_icons.h"
#include "libs/runtime/blocking_pool.h"

namespace vexa::app::icons {

inline constexpr std::string_view kLogTarget = "VEXA::icons::windows";
// Pixel buffers of a converted icon stay below 1 MiB each.
inline constexpr std::int32_t kMaxIconSide = 512;
// The resource path buffer of PrivateExtractIconsW, in UTF-16 units with the NUL.
inline constexpr std::size_t kMaxIconPathUnits = 260;

// What the extraction calls need of the system.
struct IconServices {
  std::shared_ptr<platform::ShellIcons> shell;
  std::shared_ptr<platform::Com> com;
  std::shared_ptr<platform::ImageCodec> images;
};

// The smallest rectangle holding every pixel whose alpha is not 0; inclusive, origin top-left.
struct VisibleBounds {
  std::uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const VisibleBounds&, const VisibleBounds&) = default;
};

struct IconImage {
  std::optional<VisibleBounds> bounds;
  std::string data_url;
  std::uint32_t width = 0, height = 0;
};

// Rows top-down, 4 bytes a pixel with alpha last. Nothing when no pixel is visible.
[[nodiscard]] std::optional<VisibleBounds> visible_bounds(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                          std::uint32_t height);
// False for a picture with no visible pixel and for content that starts in the first eighth and
// ends before three quarters of the picture on both axes.
[[nodiscard]] bool has_visible_content(const IconImage& image);

// The icon's colour bitmap as an 8-bit RGBA PNG data URL. Nothing for a monochrome icon, one
// outside 1..512 pixels either way, or a failed read or encoding. Does not destroy `icon`.
[[nodiscard]] std::optional<IconImage> icon_to_image(const IconServices& services, platform::IconHandle icon);

// The icon at `icon_index` of the file's resources at the first of 256, 128, 64 and 48 pixels
// that the file gives. `path` ends in its NUL. The caller destroys the handle.
[[nodiscard]] std::optional<platform::IconHandle> extract_resource_icon(const IconServices& services,
                                                                        std::u16string_view path,
                                                                        std::int32_t icon_index);

// The full chain for the file at `path` (UTF-8).
[[nodiscard]] std::optional<std::string> extract_jumbo_icon(const IconServices& services, std::string_view path);
// The resource icon at `icon_index` alone, when it passes the visible-content rule.
[[nodiscard]] std::optional<std::string> extract_icon_image(const IconServices& services, std::string_view path,
                                                            std::int32_t icon_index);

// `extract_jumbo_icon` on the blocking pool; a failure of the task itself reaches the caller.
[[nodiscard]] runtime::TaskHandle<std::optional<std::string>> extract_icon_blocking(runtime::BlockingPool& pool,
                                                                                    IconServices services,
                                                                                    std::string path);

}  // namespace vexa::app::icons
