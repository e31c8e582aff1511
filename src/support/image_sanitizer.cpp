#include "src/support/image_sanitizer.h"

#include <fmt/format.h>

namespace vexa::app::support {
namespace {

std::string codec_error_text(const platform::WinError& error) {
  if (error.code == platform::win::kInvalidData) return "the image data is invalid or truncated";
  return fmt::format("the image codec failed with error {}", error.code);
}

}  // namespace

std::optional<SanitizedFormat> sanitized_output_format(std::string_view mime_type) {
  if (mime_type == "image/png") return SanitizedFormat::Png;
  if (mime_type == "image/jpeg") return SanitizedFormat::Jpeg;
  if (mime_type == "image/gif") return SanitizedFormat::Gif;
  if (mime_type == "image/webp") return SanitizedFormat::WebP;
  return std::nullopt;
}

std::string_view canonical_mime_type(SanitizedFormat format) {
  switch (format) {
    case SanitizedFormat::Png: return "image/png";
    case SanitizedFormat::Jpeg: return "image/jpeg";
    case SanitizedFormat::Gif: return "image/gif";
    case SanitizedFormat::WebP: return "image/webp";
  }
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> sanitize_image(const platform::ImageCodec& codec,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     SanitizedFormat output) {
  if (!codec.format_of_bytes(bytes))
    return std::unexpected(std::string("Failed to read image dimensions: The image format could not be determined"));
  auto size = codec.read_size(bytes);
  if (!size) return std::unexpected("Failed to read image dimensions: " + codec_error_text(size.error()));
  if (size->width > kMaxImageSide || size->height > kMaxImageSide)
    return std::unexpected(fmt::format("Image dimensions {}x{} exceed maximum allowed {}x{}", size->width, size->height,
                                       kMaxImageSide, kMaxImageSide));
  const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
  if (pixels > kMaxImagePixels)
    return std::unexpected(fmt::format("Image has {} megapixels, exceeding maximum of {} megapixels",
                                       pixels / 1'000'000, kMaxImagePixels / 1'000'000));
  if (pixels * 4 > kMaxPixelBufferBytes)
    return std::unexpected(fmt::format("Failed to decode image: a {}x{} picture needs more than {} bytes", size->width,
                                       size->height, kMaxPixelBufferBytes));
  auto picture = codec.decode(bytes);
  if (!picture) return std::unexpected("Failed to decode image: " + codec_error_text(picture.error()));
  // The decoded picture must be the one the header announced (an icon's largest image may differ
  // from what its directory says).
  if (picture->width > kMaxImageSide || picture->height > kMaxImageSide ||
      std::uint64_t(picture->width) * picture->height > kMaxImagePixels)
    return std::unexpected(fmt::format("Image dimensions {}x{} exceed maximum allowed {}x{}", picture->width,
                                       picture->height, kMaxImageSide, kMaxImageSide));
  platform::WinResult<std::vector<std::uint8_t>> encoded = std::unexpected(platform::WinError{0});
  switch (output) {
    case SanitizedFormat::Png: encoded = codec.encode_png(*picture); break;
    case SanitizedFormat::Jpeg: encoded = codec.encode_jpeg(*picture, kJpegQuality); break;
    case SanitizedFormat::Gif: encoded = codec.encode_gif(*picture); break;
    case SanitizedFormat::WebP: encoded = codec.encode_webp_lossless(*picture); break;
  }
  if (!encoded) return std::unexpected("Failed to re-encode image: " + codec_error_text(encoded.error()));
  return std::move(*encoded);
}

}  // namespace vexa::app::support
