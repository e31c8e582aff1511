#include "libs/platform/host/image_codec.h"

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

std::expected<RgbaPixels, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::unexpected(std::string("unknown image type"));
  int width = 0, height = 0, channels = 0;
  stbi_uc* data =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, STBI_rgb_alpha);
  if (data == nullptr) return std::unexpected(std::string(stbi_failure_reason()));
  RgbaPixels out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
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
  stbir_resize_uint8(pixels.rgba.data(), static_cast<int>(pixels.width), static_cast<int>(pixels.height), 0,
                     out.rgba.data(), static_cast<int>(width), static_cast<int>(height), 0, 4);
  return out;
}

}  // namespace vexa::platform::host
