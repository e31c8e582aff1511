#pragma once
// What a layered window shows when there is no display: the last image presented on it, kept as
// "<root>/desktop/layered/<handle>.png" beside the window's entry in the window table, so tests
// and other processes can look at it. PNG stores straight alpha: pixels are un-premultiplied on
// writing and premultiplied again on reading (exact for opaque and fully transparent pixels).

#include <filesystem>

#include "libs/platform/window_system.h"

namespace vexa::platform::host {

[[nodiscard]] std::filesystem::path layered_image_path(const std::filesystem::path& root, Hwnd window);
// Written whole under a temporary name, then renamed over the old one.
[[nodiscard]] WinResult<void> write_layered_image(const std::filesystem::path& root, Hwnd window,
                                                  const PixelImage& image);
// 2 when the window never presented anything.
[[nodiscard]] WinResult<PixelImage> read_layered_image(const std::filesystem::path& root, Hwnd window);

// PNG files of premultiplied images (cairo's ARGB32 form), also for tests that keep screenshots.
[[nodiscard]] WinResult<void> write_png(const std::filesystem::path& path, const PixelImage& image);
[[nodiscard]] WinResult<PixelImage> read_png(const std::filesystem::path& path);

}  // namespace vexa::platform::host
