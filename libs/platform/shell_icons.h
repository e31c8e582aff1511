#pragma once
// The shell's and GDI's icon calls: the icon of a file (SHGetFileInfoW), the system image list's
// jumbo images (SHGetImageList, IImageList::GetIcon), icons from a file's resources
// (PrivateExtractIconsW), and reading an icon back (GetIconInfo, GetObjectW, GetDIBits,
// DeleteObject, DestroyIcon). Paths are UTF-16 texts ending in their NUL, as the calls take them.
//
// Handles are the system's: every icon handle a call returns must be destroyed and every bitmap
// that GetIconInfo returns deleted by the caller. Thread-safe; handles may move between threads.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

using IconHandle = std::uintptr_t;    // HICON
using BitmapHandle = std::uintptr_t;  // HBITMAP
// What the calls give for "no handle": null, or all ones (INVALID_HANDLE_VALUE).
inline constexpr IconHandle kInvalidIconHandle = ~IconHandle{0};
[[nodiscard]] constexpr bool valid_icon_handle(IconHandle h) { return h != 0 && h != kInvalidIconHandle; }

namespace shgfi {
inline constexpr std::uint32_t kIcon = 0x100;
inline constexpr std::uint32_t kSysIconIndex = 0x4000;
}  // namespace shgfi
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::int32_t kShilJumbo = 4;
inline constexpr std::uint32_t kIldTransparent = 0x1;

// What SHGetFileInfoW fills.
struct ShellFileInfo {
  IconHandle icon = 0;          // SHGFI_ICON
  std::int32_t icon_index = 0;  // SHGFI_SYSICONINDEX: the index in the system image list
};

// GetIconInfo: the icon's colour bitmap (0 for a monochrome icon, which has a mask only) and mask.
struct IconInfo {
  BitmapHandle color = 0;
  BitmapHandle mask = 0;
};

// GetObjectW on a bitmap: its width and height.
struct BitmapDimensions {
  std::int32_t width = 0, height = 0;
};

// One of the system image lists; released when the object goes.
class ImageList {
 public:
  virtual ~ImageList() = default;
  // IImageList::GetIcon; the HRESULT of a failure is the error's code.
  [[nodiscard]] virtual WinResult<IconHandle> get_icon(std::int32_t index, std::uint32_t flags) = 0;
};

class ShellIcons {
 public:
  virtual ~ShellIcons() = default;
  // SHGetFileInfoW(path, attributes, info, flags): non-zero on success (with SHGFI_SYSICONINDEX
  // the system image list's handle), 0 when the shell knows nothing for the path.
  [[nodiscard]] virtual std::uintptr_t get_file_info(std::u16string_view path, std::uint32_t attributes,
                                                     ShellFileInfo& info, std::uint32_t flags) = 0;
  // SHGetImageList; the error's code is the HRESULT.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ImageList>> get_image_list(std::int32_t which) = 0;
  // PrivateExtractIconsW for one icon: the number of icons extracted (0 when there is none at
  // that index or the file has none), the handle in `icon`.
  [[nodiscard]] virtual std::uint32_t private_extract_icon(std::u16string_view path, std::int32_t index,
                                                           std::int32_t width, std::int32_t height, IconHandle& icon,
                                                           std::uint32_t flags) = 0;
  [[nodiscard]] virtual WinResult<IconInfo> get_icon_info(IconHandle icon) = 0;
  [[nodiscard]] virtual WinResult<BitmapDimensions> get_bitmap_dimensions(BitmapHandle bitmap) = 0;
  // GetDIBits of `lines` rows from `start_line` in 32 bits a pixel (blue, green, red, alpha),
  // top-down when `height` is negative; `out` holds width x |height| pixels. The number of rows
  // read, 0 on failure.
  [[nodiscard]] virtual std::int32_t get_dib_bits(BitmapHandle bitmap, std::uint32_t start_line, std::uint32_t lines,
                                                  std::int32_t width, std::int32_t height,
                                                  std::span<std::uint8_t> out) = 0;
  virtual bool delete_bitmap(BitmapHandle bitmap) = 0;
  virtual bool destroy_icon(IconHandle icon) = 0;
};

}  // namespace vexa::platform
