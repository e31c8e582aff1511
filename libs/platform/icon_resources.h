#pragma once
// The icon resources of this program's own executable (LoadImage of an icon group, then
// GetIconInfo and GetDIBits): one icon of a group, at a wanted size, as its colour and mask
// bitmaps. Errors are Windows numbers: 1813 no such resource type, 1814 no icon group of that
// id. Thread-safe.

#include <cstdint>
#include <optional>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

struct IconBitmaps {
  std::uint32_t width = 0, height = 0;
  // Top-down rows of 32-bit pixels (blue, green, red, alpha), width * 4 bytes a row; only the
  // lines the system could read (fewer than `height` when reading failed part-way). None: a
  // monochrome icon, which has a mask only.
  std::optional<std::vector<std::uint8_t>> color;
  // The AND mask in the same 32-bit form: a pixel whose first byte is 0 is part of the shape.
  std::vector<std::uint8_t> mask;
};

class IconResources {
 public:
  virtual ~IconResources() = default;
  // The icon of group `group_id` closest to width x height, scaled to that size.
  [[nodiscard]] virtual WinResult<IconBitmaps> load_icon(std::uint32_t group_id, std::int32_t width,
                                                         std::int32_t height) = 0;
};

}  // namespace vexa::platform
