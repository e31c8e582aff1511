/*
 * Keeps the last picture of a layered window as a PNG file named after its handle, using cairo to
 * encode and decode. Writing goes to a temporary file first and reaches the final name by a
 * rename, so a reader finds either the old picture or the new one. In memory, pixels are
 * premultiplied 32-bit words packed row after row without padding, while cairo's surfaces may pad
 * their rows, so both directions work row by row.
 */
#include "libs/platform/host/layered_images.h"

#include <cairo.h>

#include <cstring>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kWriteFault = 29;
constexpr std::uint32_t kInvalidData = 13;
constexpr std::uint32_t kInvalidParameter = 87;

// The sign checks come first because a negative size would turn huge when cast. The exact pixel
// count is what keeps the row copies in write_png inside the vector.
bool well_formed(const PixelImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

}  // namespace

std::filesystem::path layered_image_path(const std::filesystem::path& root, Hwnd window) {
  return root / "desktop" / "layered" / (std::to_string(window) + ".png");
}

WinResult<void> write_png(const std::filesystem::path& path, const PixelImage& image) {
  if (!well_formed(image)) return std::unexpected(WinError{kInvalidParameter});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure through an error surface rather than a null pointer, and that surface
    // is destroyed like any other.
    cairo_surface_destroy(surface);
    return std::unexpected(WinError{kInvalidParameter});
  }
  cairo_surface_flush(surface);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                static_cast<std::size_t>(image.width) * 4);
  // Tells cairo that the pixels were changed directly, behind its drawing functions.
  cairo_surface_mark_dirty(surface);
  const auto status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(WinError{kWriteFault});
  return {};
}

WinResult<PixelImage> read_png(const std::filesystem::path& path) {
  std::error_code ec;
  // Tested separately so that a missing file gives 2, while a file cairo cannot decode gives 13.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(WinError{kFileNotFound});
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(WinError{kInvalidData});
  }
  cairo_surface_flush(surface);
  PixelImage out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  const auto format = cairo_image_surface_get_format(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Rows start at multiples of the stride, which is counted in bytes, so the offset is added
    // before the cast to 32-bit words.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      // An opaque PNG comes back as RGB24, whose top byte is undefined.
      const std::uint32_t pixel = format == CAIRO_FORMAT_RGB24 ? (row[x] | 0xFF000000u) : row[x];
      // The output has no padding: with a width of 10, the pixel at x 3, y 2 lands at index 23.
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)] =
          pixel;
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

WinResult<void> write_layered_image(const std::filesystem::path& root, Hwnd window, const PixelImage& image) {
  const auto path = layered_image_path(root, window);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The process id keeps two writing processes from sharing a temporary file, and staying in the
  // target's folder keeps the rename within one file system.
  const auto temporary = path.parent_path() / (path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  if (auto written = write_png(temporary, image); !written) {
    // Removes whatever was partly written; the caller still gets the error from write_png, not the
    // outcome of this removal.
    std::filesystem::remove(temporary, ec);
    return written;
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(WinError{kWriteFault});
  }
  return {};
}

WinResult<PixelImage> read_layered_image(const std::filesystem::path& root, Hwnd window) {
  return read_png(layered_image_path(root, window));
}

}  // namespace vexa::platform::host
