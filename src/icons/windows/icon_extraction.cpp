/*
 * Turns the icon of a file into a PNG data URL by asking the shell for a handle, reading its
 * pixels and encoding them. extract_jumbo_icon tries the jumbo icon, the resource icon and the
 * standard icon in turn, while extract_icon_image takes one resource index with no fallback. Both
 * give the handle they obtain to convert_and_destroy, which lends it to icon_to_image and then
 * destroys it. Small guard classes hold handles, bitmaps and COM, so early returns need no
 * clean-up code of their own.
 */
#include "src/icons/windows/icon_extraction.h"

#include <vector>

#include <fmt/format.h>

#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"
#include "src/icons/windows/image_data_url.h"

namespace vexa::app::icons {
namespace {

using platform::BitmapHandle;
using platform::IconHandle;

// Tried in this order, so the largest picture the file yields wins.
constexpr std::int32_t kResourceSizes[] = {256, 128, 64, 48};

// The bitmaps GetIconInfo hands out, deleted when the conversion ends on any path.
class IconBitmaps {
 public:
  IconBitmaps(platform::ShellIcons& shell, platform::IconInfo info) : shell_(shell), info_(info) {}
  IconBitmaps(const IconBitmaps&) = delete;
  IconBitmaps& operator=(const IconBitmaps&) = delete;
  ~IconBitmaps() {
    if (info_.mask != 0) shell_.delete_bitmap(info_.mask);
    if (info_.color != 0) shell_.delete_bitmap(info_.color);
  }
  [[nodiscard]] BitmapHandle color() const { return info_.color; }
  [[nodiscard]] BitmapHandle mask() const { return info_.mask; }

 private:
  platform::ShellIcons& shell_;
  platform::IconInfo info_;
};

// An icon handle this module obtained; destroyed when it goes (a failing DestroyIcon is ignored).
class OwnedIcon {
 public:
  OwnedIcon(platform::ShellIcons& shell, IconHandle icon) : shell_(shell), icon_(icon) {}
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  ~OwnedIcon() { (void)shell_.destroy_icon(icon_); }
  [[nodiscard]] IconHandle get() const { return icon_; }

 private:
  platform::ShellIcons& shell_;
  IconHandle icon_;
};

// Takes over `icon`: it is destroyed once the conversion returns, whether or not that gave an
// image, so the caller must not use the handle again.
std::optional<IconImage> convert_and_destroy(const IconServices& services, IconHandle icon) {
  const OwnedIcon owned(*services.shell, icon);
  return icon_to_image(services, owned.get());
}

// The NUL is part of the string because a view carries no terminator of its own; "a.exe" becomes 6
// units.
std::u16string wide_path(std::string_view path) {
  std::u16string wide = platform::utf8_to_utf16(path);
  wide.push_back(u'\0');
  return wide;
}

std::string bounds_text(const std::optional<VisibleBounds>& bounds) {
  if (!bounds) return "None";
  return fmt::format("Some(({}, {}, {}, {}))", bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y);
}

// Balances a successful CoInitialize of this thread when the jumbo step ends.
class ComScope {
 public:
  // A null `com` or a failed initialize leaves initialized_ false, and the destructor then skips
  // uninitialize, which may match successful calls only.
  explicit ComScope(platform::Com* com)
      : com_(com), initialized_(com != nullptr && com->initialize(platform::ComApartment::ApartmentThreaded)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (initialized_) com_->uninitialize();
  }

 private:
  platform::Com* com_;
  bool initialized_;
};

// The chain's first candidate: the shell's jumbo icon of the file, when it has one.
std::optional<IconHandle> jumbo_candidate(const IconServices& services, std::u16string_view wide) {
  // Declared first so that it is destroyed last: `list` has to let go of its COM object before COM
  // is uninitialized on this thread.
  const ComScope com(services.com.get());
  platform::ShellFileInfo info;
  if (services.shell->get_file_info(wide, platform::kFileAttributeNormal, info, platform::shgfi::kSysIconIndex) == 0) {
    log::debug(kLogTarget, "Failed to get system icon index for jumbo extraction");
    return std::nullopt;
  }
  auto list = services.shell->get_image_list(platform::kShilJumbo);
  if (!list || !*list) {
    log::debug(kLogTarget, "Failed to get jumbo image list: {}",
               list ? std::string("no image list") : platform::hresult_debug_text(list.error().code));
    return std::nullopt;
  }
  auto icon = (*list)->get_icon(info.icon_index, platform::kIldTransparent);
  if (!icon) {
    log::debug(kLogTarget, "Failed to get icon from image list: {}", platform::hresult_debug_text(icon.error().code));
    return std::nullopt;
  }
  if (!platform::valid_icon_handle(*icon)) {
    log::debug(kLogTarget, "GetIcon returned invalid handle");
    return std::nullopt;
  }
  return *icon;
}

}  // namespace

std::optional<VisibleBounds> visible_bounds(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height) {
  // Width is the divisor below, so 0 has to leave early.
  if (width == 0) return std::nullopt;
  VisibleBounds b{width, height, 0, 0};
  bool any = false;
  // A buffer shorter than the stated size limits the scan, and a trailing partial pixel is
  // ignored.
  const std::size_t count = std::min<std::size_t>(pixels.size() / 4, std::size_t{width} * height);
  for (std::size_t i = 0; i < count; ++i) {
    if (pixels[i * 4 + 3] == 0) continue;
    // Index to position: with width 4, pixel 6 is x = 6 % 4 = 2 and y = 6 / 4 = 1.
    const auto x = static_cast<std::uint32_t>(i % width), y = static_cast<std::uint32_t>(i / width);
    any = true;
    b.min_x = std::min(b.min_x, x), b.min_y = std::min(b.min_y, y);
    b.max_x = std::max(b.max_x, x), b.max_y = std::max(b.max_y, y);
  }
  if (!any) return std::nullopt;
  return b;
}

// Passing one of the four tests is enough. In a 256 x 256 canvas the limits are 32 and 192, so a
// 48 x 48 icon at the top-left, with bounds 0 to 47, fails them all. Below 8 pixels a side the
// eighth rounds down to 0, and a picture with any visible pixel passes.
bool has_visible_content(const IconImage& image) {
  if (!image.bounds) return false;
  const VisibleBounds& b = *image.bounds;
  return b.min_x >= image.width / 8 || b.min_y >= image.height / 8 || b.max_x >= (3 * image.width) / 4 ||
         b.max_y >= (3 * image.height) / 4;
}

std::optional<IconImage> icon_to_image(const IconServices& services, IconHandle icon) {
  platform::ShellIcons& shell = *services.shell;
  auto info = shell.get_icon_info(icon);
  if (!info) return std::nullopt;
  // Takes the bitmaps before the first check, so each return below deletes them.
  const IconBitmaps bitmaps(shell, *info);
  if (bitmaps.color() == 0) return std::nullopt;  // monochrome: a mask only
  auto size = shell.get_bitmap_dimensions(bitmaps.color());
  if (!size) return std::nullopt;
  const std::int32_t width = size->width, height = size->height;
  // Has to come before the casts, the negated height and the allocation; the largest buffer is 512
  // x 512 x 4 = 1,048,576 bytes.
  if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide) {
    log::debug(kLogTarget, "Icon dimensions out of range: {}x{} (max 512x512)", width, height);
    return std::nullopt;
  }
  log::debug(kLogTarget, "Processing icon with dimensions: {}x{}", width, height);
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  // The negative height asks for top-down rows, the order visible_bounds expects; 0 rows copied is
  // a failure.
  if (shell.get_dib_bits(bitmaps.color(), 0, h, width, -height, pixels) == 0) return std::nullopt;

  // Icons without an alpha channel read back with alpha 0 throughout and would come out fully
  // transparent, so their alpha is built from the mask.
  bool any_alpha = false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) any_alpha = any_alpha || pixels[i] != 0;
  if (!any_alpha && bitmaps.mask() != 0) {
    std::vector<std::uint8_t> mask(pixels.size());
    // A black mask pixel belongs to the icon and becomes 255, any other colour becomes 0. If the
    // mask cannot be read, alpha stays 0 and the bounds are nullopt.
    if (shell.get_dib_bits(bitmaps.mask(), 0, h, width, -height, mask) != 0) {
      for (std::size_t i = 0; i < pixels.size(); i += 4)
        pixels[i + 3] = mask[i] == 0 && mask[i + 1] == 0 && mask[i + 2] == 0 ? 255 : 0;
    }
  }
  // GetDIBits delivers blue first and the encoder takes red first; alpha stays in place.
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);

  IconImage image{visible_bounds(pixels, w, h), {}, w, h};
  auto png = services.images->encode_png(platform::RgbaImage{w, h, std::move(pixels)});
  if (!png) return std::nullopt;
  image.data_url = png_data_url(*png);
  return image;
}

std::optional<IconHandle> extract_resource_icon(const IconServices& services, std::u16string_view path,
                                                std::int32_t icon_index) {
  std::u16string_view units = path;
  // Cuts at the first NUL, so the length check counts path units only: 259 pass, as 259 + 1 = 260,
  // and 260 are refused.
  if (const auto nul = units.find(u'\0'); nul != std::u16string_view::npos) units = units.substr(0, nul);
  if (units.size() + 1 > kMaxIconPathUnits) {
    log::debug(kLogTarget, "Path too long for icon extraction ({} chars, max 259 + null terminator)", units.size());
    return std::nullopt;
  }
  std::u16string buffer(kMaxIconPathUnits, u'\0');
  std::copy(units.begin(), units.end(), buffer.begin());
  for (const std::int32_t size : kResourceSizes) {
    IconHandle icon = 0;
    const std::uint32_t count = services.shell->private_extract_icon(buffer, icon_index, size, size, icon, 0);
    if (count != 0 && platform::valid_icon_handle(icon)) {
      log::debug(kLogTarget, "Successfully extracted {}x{} icon from resources", size, size);
      return icon;
    }
    // A call that handed out a handle with a zero count still owns nothing of ours to keep.
    if (platform::valid_icon_handle(icon)) (void)services.shell->destroy_icon(icon);
  }
  log::debug(kLogTarget, "Failed to extract icon from resources at any size");
  return std::nullopt;
}

std::optional<std::string> extract_jumbo_icon(const IconServices& services, std::string_view path) {
  const std::u16string wide = wide_path(path);
  const std::string shown = log::escape_controls(path);

  if (auto candidate = jumbo_candidate(services, wide)) {
    log::debug(kLogTarget, "Retrieved jumbo icon candidate for: {}", shown);
    auto image = convert_and_destroy(services, *candidate);
    if (!image) {
      log::debug(kLogTarget, "Jumbo icon conversion failed, trying resource extraction for: {}", shown);
    } else if (has_visible_content(*image)) {
      return std::move(image->data_url);
    } else {
      log::debug(kLogTarget, "Rejecting jumbo icon with visible bounds {}, trying resources for: {}",
                 bounds_text(image->bounds), shown);
    }
  }

  // Index 0 is the file's first icon. Unlike the jumbo candidate, this picture is returned without
  // the visible-content test.
  if (auto icon = extract_resource_icon(services, wide, 0)) {
    log::debug(kLogTarget, "Successfully extracted icon from resources for: {}", shown);
    if (auto image = convert_and_destroy(services, *icon)) return std::move(image->data_url);
    log::debug(kLogTarget, "Resource icon conversion failed, falling back to standard extraction for: {}", shown);
  }

  log::debug(kLogTarget, "Falling back to standard large icon extraction for: {}", shown);
  platform::ShellFileInfo info;
  // With kIcon the shell hands over a handle that is ours to destroy, which convert_and_destroy
  // does. This is the last stage, so a failed conversion means no icon.
  if (services.shell->get_file_info(wide, platform::kFileAttributeNormal, info, platform::shgfi::kIcon) != 0 &&
      platform::valid_icon_handle(info.icon)) {
    log::debug(kLogTarget, "Successfully extracted standard large icon (32x32) for: {}", shown);
    if (auto image = convert_and_destroy(services, info.icon)) return std::move(image->data_url);
    return std::nullopt;
  }
  log::debug(kLogTarget, "All icon extraction methods failed for: {}", shown);
  return std::nullopt;
}

std::optional<std::string> extract_icon_image(const IconServices& services, std::string_view path,
                                              std::int32_t icon_index) {
  auto icon = extract_resource_icon(services, wide_path(path), icon_index);
  if (!icon) return std::nullopt;
  auto image = convert_and_destroy(services, *icon);
  // A padded or fully transparent picture counts as no icon here; the smaller sizes are not tried
  // after it.
  if (!image || !has_visible_content(*image)) return std::nullopt;
  return std::move(image->data_url);
}

runtime::TaskHandle<std::optional<std::string>> extract_icon_blocking(runtime::BlockingPool& pool,
                                                                      IconServices services, std::string path) {
  // The task owns the path and its share of the services, since it may run after the caller's own
  // are gone.
  return runtime::spawn_blocking(
      pool, [services = std::move(services), path = std::move(path)] { return extract_jumbo_icon(services, path); });
}

}  // namespace vexa::app::icons
