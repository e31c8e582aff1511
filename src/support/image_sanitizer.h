#pragma once
// Pictures uploaded for the support chat are decoded to pixels and encoded again, so nothing of
// the uploaded file but its picture (no metadata, no trailing bytes, no further frames) reaches
// support. The declared type chooses the output format; the input is recognised by its content
// (PNG, JPEG, GIF, WebP, BMP or ICO, whose largest image is used).
//
// Limits, all checked on the header before anything is decoded: 8192 pixels a side, 40,000,000
// pixels, a 536,870,912-byte pixel buffer. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/images.h"

namespace vexa::app::support {

inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;
inline constexpr std::uint64_t kMaxPixelBufferBytes = 512u * 1024u * 1024u;
inline constexpr int kJpegQuality = 75;

enum class SanitizedFormat : std::uint8_t { Png, Jpeg, Gif, WebP };

// The output format a declared type selects ("image/png", "image/jpeg", "image/gif",
// "image/webp", compared exactly); other types are stored as received.
[[nodiscard]] std::optional<SanitizedFormat> sanitized_output_format(std::string_view mime_type);
[[nodiscard]] std::string_view canonical_mime_type(SanitizedFormat format);

// The picture re-encoded, or the failure's text ("Failed to read image dimensions: ...",
// "Image dimensions 8193x1 exceed maximum allowed 8192x8192", ...).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> sanitize_image(const platform::ImageCodec& codec,
                                                                                   std::span<const std::uint8_t> bytes,
                                                                                   SanitizedFormat output);

}  // namespace vexa::app::support
