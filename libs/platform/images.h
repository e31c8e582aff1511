#pragma once
// Picture decoding and encoding (the imaging component of the system). `read_size` reads only
// a picture's header, so a caller can refuse a huge picture before decoding it. Errors: 50 (not
// supported) for a format the decoder does not know, 13 (invalid data) for bytes that do not
// decode. Thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

struct ImageSize {
  std::uint32_t width = 0, height = 0;
};

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top-down, 4 bytes a pixel
};

enum class ImageFormat : std::uint8_t { Bmp, Gif, Ico, Jpeg, Png, WebP };

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // The format a file extension names ("png", "JPG", "ico", "webp", ...), when the decoder reads it.
  [[nodiscard]] virtual std::optional<ImageFormat> format_of_extension(std::string_view extension) const = 0;
  // The format the bytes are in, from their signature.
  [[nodiscard]] virtual std::optional<ImageFormat> format_of_bytes(std::span<const std::uint8_t> bytes) const = 0;
  [[nodiscard]] virtual WinResult<ImageSize> read_size(std::span<const std::uint8_t> bytes) const = 0;
  // Decodes to 8-bit RGBA whatever the stored form (an icon file: its largest image).
  [[nodiscard]] virtual WinResult<RgbaImage> decode(std::span<const std::uint8_t> bytes) const = 0;
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) const = 0;
  // Baseline JPEG at `quality` (1 to 100); the alpha channel is dropped.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) const = 0;
  // Lossless WebP, alpha kept.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> encode_webp_lossless(const RgbaImage& image) const = 0;
  // One-frame GIF with at most 256 colours: the picture's own colours when they fit, else a
  // fixed colour cube; pixels with alpha below 128 become the transparent colour.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> encode_gif(const RgbaImage& image) const = 0;
};

}  // namespace vexa::platform
