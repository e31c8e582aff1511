#pragma once
// Decoding of the picture formats this machine reads for the shell and the icon resources (PNG,
// JPEG, BMP, GIF) into RGBA, and nearest-size scaling. The one place stb is compiled.
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vexa::platform::host {

struct RgbaPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top-down, 4 bytes a pixel
};

// The error names what stb could not read ("unknown image type", "bad png", ...).
[[nodiscard]] std::expected<RgbaPixels, std::string> decode_image(std::span<const std::uint8_t> bytes);
// Width and height from the picture's header alone (nothing is decoded).
[[nodiscard]] std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_image_size(
    std::span<const std::uint8_t> bytes);
// `pixels` scaled to width x height (4 channels, alpha kept).
[[nodiscard]] RgbaPixels resize_rgba(const RgbaPixels& pixels, std::uint32_t width, std::uint32_t height);

}  // namespace vexa::platform::host
