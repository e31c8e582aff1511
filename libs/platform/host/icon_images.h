#pragma once
// Icon pictures as the system keeps them: the images of an ".ico" file and the RT_ICON images of
// an executable, each a PNG or a DIB (BITMAPINFOHEADER, colour rows, then the 1-bit AND mask).
// Read bounds-checked: every size is checked against the bytes before anything is allocated.
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

// DIB icons larger than this are not icons any tool writes; PNG icons may be larger.
inline constexpr std::uint32_t kMaxDibIconSide = 1024;
inline constexpr std::uint32_t kMaxPngIconSide = 4096;

// One icon picture as the system holds it behind an icon handle: the colour bitmap in 32-bit
// form (blue, green, red, alpha; rows top-down), where images without an alpha channel read with
// alpha 0, and the AND mask, one byte a pixel, 1 where the pixel is outside the shape.
struct IconPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
};

// A PNG or DIB icon image; 13 when it is neither or does not fit its bytes.
[[nodiscard]] WinResult<IconPicture> decode_icon_image(std::span<const std::uint8_t> bytes);

struct IcoEntry {
  std::uint32_t width = 0, height = 0;  // nominal (0 in the file stands for 256)
  std::uint16_t bit_count = 0;
  std::span<const std::uint8_t> data;
};
// The directory of an ".ico" file; 13 when it is not one or an entry lies outside the file.
[[nodiscard]] WinResult<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> ico);

// The picture as straight RGBA, with the shape from the mask when no pixel carries alpha (how
// the system draws an icon without an alpha channel).
[[nodiscard]] std::vector<std::uint8_t> icon_picture_rgba(const IconPicture& picture);

// The picture scaled to width x height (colour and mask scaled apart; a scaled mask pixel is
// outside the shape when it is more than half outside).
[[nodiscard]] IconPicture scale_icon_picture(const IconPicture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace vexa::platform::host
