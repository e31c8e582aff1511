/*
 * Turns picture bytes into RGBA through stb_image and rescales RGBA through stb_image_resize.
 * decode_image refuses input whose length stb's int parameter cannot hold, then tests a PNG's own
 * claims before stb may act on them, and copies stb's buffer into a vector. read_image_size
 * applies just the length test and asks stb for the dimensions.
 */
#include "libs/platform/host/image_codec.h"

#include <algorithm>
#include <climits>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace vexa::platform::host {

namespace {

// The caller guarantees four readable bytes from `at`. Each shifted byte is widened first, so a
// top byte of 0x80 or more does not shift into the sign of an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The decoder sizes its buffers from what a PNG claims (chunk lengths, the picture's size), so
// a PNG is checked first: every chunk lies inside the bytes, and the compressed data could hold
// the picture's rows at deflate's best ratio (1032:1).
bool png_claims_fit(std::span<const std::uint8_t> b) {
  constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Other formats pass here and are left to stb to accept or refuse.
  if (b.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) return true;  // not PNG
  std::uint64_t compressed = 0, raw = 0;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint64_t length = be32(b, at);
    // The loop condition leaves at least 12 bytes (length, type, CRC), so the subtraction cannot
    // wrap.
    if (length > b.size() - at - 12) return false;
    const std::span<const std::uint8_t> type = b.subspan(at + 4, 4);
    if (std::equal(type.begin(), type.end(), "IHDR") && length >= 13) {
      const std::uint64_t width = be32(b, at + 8), height = be32(b, at + 12);
      const std::uint32_t depth = b[at + 16], colour = b[at + 17];
      const std::uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
      // A row is one filter byte plus its bits rounded up to bytes: 10 pixels of 1 bit give 1 + 17
      // / 8 = 3 bytes.
      raw = height * (1 + (width * channels * depth + 7) / 8);
    }
    if (std::equal(type.begin(), type.end(), "IDAT")) compressed += length;
    at += 12 + length;
  }
  // With 100 compressed bytes, up to 104232 raw bytes pass.
  return raw <= compressed * 1032 + 1032;
}

}  // namespace

std::expected<RgbaPixels, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::unexpected(std::string("unknown image type"));
  if (!png_claims_fit(bytes)) return std::unexpected(std::string("bad png"));
  int width = 0, height = 0, channels = 0;
  stbi_uc* data =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, STBI_rgb_alpha);
  if (data == nullptr) return std::unexpected(std::string(stbi_failure_reason()));
  RgbaPixels out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  // STBI_rgb_alpha makes stb return four bytes a pixel whatever `channels` reports for the file.
  out.rgba.assign(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(data);
  return out;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_image_size(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::unexpected(std::string("unknown image type"));
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0)
    return std::unexpected(std::string(stbi_failure_reason()));
  return std::pair{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

RgbaPixels resize_rgba(const RgbaPixels& pixels, std::uint32_t width, std::uint32_t height) {
  if (pixels.width == width && pixels.height == height) return pixels;
  RgbaPixels out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // A stride of 0 tells stb the rows are packed without padding.
  stbir_resize_uint8(pixels.rgba.data(), static_cast<int>(pixels.width), static_cast<int>(pixels.height), 0,
                     out.rgba.data(), static_cast<int>(width), static_cast<int>(height), 0, 4);
  return out;
}

}  // namespace vexa::platform::host
