#pragma once
// Pictures as icons: an image file (its format named by its extension: BMP, GIF, ICO, JPEG, PNG
// or WebP) read, decoded and re-encoded as a "data:image/png;base64," text of an 8-bit RGBA PNG.
// The package scanners, the startup items and the context-menu editor use it for logo files.
// Blocking; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/images.h"

namespace vexa::app::icons {

// The decoder may use at most this much memory for a picture; the size in the picture's header
// is checked against it before anything is decoded, so a forged header (a PNG can announce
// 2^31 x 2^31 pixels) cannot make the program allocate it.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 512ull * 1024 * 1024;
// Logo and icon files are small; a larger file is not read.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull * 1024 * 1024;

// "data:image/png;base64," and the standard Base64 of `png`.
[[nodiscard]] std::string png_data_url(std::span<const std::uint8_t> png);

// The picture in `bytes` as a PNG data URL when the bytes are of `format`; the decoder's limit
// is checked against the size in their header first.
[[nodiscard]] std::optional<std::string> image_bytes_to_data_url(
    const platform::ImageCodec& images, platform::ImageFormat format, std::span<const std::uint8_t> bytes,
    std::uint64_t max_decoded_bytes = kMaxDecodedImageBytes);

// Nothing when the extension names no supported format, the file cannot be read or is too large,
// its bytes are not of the format its extension names, its picture is too large, or it does not
// decode or encode. Logs nothing.
[[nodiscard]] std::optional<std::string> image_file_to_data_url(platform::FileSystem& files,
                                                                const platform::ImageCodec& images,
                                                                std::string_view path_text);

}  // namespace vexa::app::icons
