#pragma once
// The shell icon facility on this machine, served from the real files of the drive table:
// - an executable or DLL: its icon groups from its PE resources (index n is the n-th RT_GROUP_ICON
//   in directory order, a negative index is the group's resource id); an ".ico" file: one group of
//   its images; any other file, or an executable without icon resources: the shell's generic
//   document or application icon, built in here. A missing file has no icon at all.
// - the jumbo image list gives the file's largest image of its first group at 256 x 256: larger
//   images scaled down, smaller ones drawn at the top-left of a transparent 256 x 256 cell.
// - PrivateExtractIconsW takes the group's best image for the asked size (the exact size, else
//   the nearest larger, else the largest) and scales it to that size; past the last group it
//   extracts nothing.
// - SHGFI_ICON gives the first group's image for 32 x 32.
// Icon handles and bitmaps live in this object; the test handle below counts them, so a test can
// show that none leaks, fails every call for chosen paths or chosen calls, and puts a picture
// of its own in place of a file's jumbo image.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "libs/platform/host/icon_images.h"
#include "libs/platform/shell_icons.h"

namespace vexa::platform::host {

enum class ShellIconCall : std::uint8_t {
  GetImageList,
  GetIcon,
  GetIconInfo,
  GetBitmapDimensions,
  GetDibBits,
  GetMaskBits
};

class HostShellIcons : public ShellIcons {
 public:
  // Test handle -----------------------------------------------------------------------------------
  // Every call naming this path (any letter case) fails: no file information, no icon.
  virtual void fail_path(std::string_view windows_path) = 0;
  virtual void fail_call(ShellIconCall call) = 0;
  // The jumbo image of this path is `picture` as it stands (any size; no colour bitmap when its
  // `bgra` is empty, as for a monochrome icon).
  virtual void set_jumbo_picture(std::string_view windows_path, IconPicture picture) = 0;
  // A new icon handle holding `picture` (CreateIconIndirect).
  [[nodiscard]] virtual IconHandle create_icon(IconPicture picture) = 0;
  [[nodiscard]] virtual std::size_t live_icon_handles() const = 0;
  [[nodiscard]] virtual std::size_t live_bitmap_handles() const = 0;
};

[[nodiscard]] std::shared_ptr<HostShellIcons> make_shell_icons(std::filesystem::path root);

// The built-in generic icons (256 x 256): a document page and an application window.
[[nodiscard]] const IconPicture& generic_document_icon();
[[nodiscard]] const IconPicture& generic_application_icon();

}  // namespace vexa::platform::host
