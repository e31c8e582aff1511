/*
 * Re-encodes a picture file or picture bytes as a PNG data URL. The file function picks the format
 * from the extension and reads the bytes, then hands both to the bytes function, which checks them
 * before decoding; a failed step gives nullopt.
 */
#include "src/icons/windows/image_data_url.h"

#include "libs/platform/win_path.h"
#include "libs/shell/plugins/minisign.h"
#include "src/app/path_names.h"

namespace vexa::app::icons {

std::string png_data_url(std::span<const std::uint8_t> png) {
  return "data:image/png;base64," + shell::base64_encode(png);
}

std::optional<std::string> image_file_to_data_url(platform::FileSystem& files, const platform::ImageCodec& images,
                                                  std::string_view path_text) {
  const platform::WinPath path(path_text);
  const std::string_view extension = file_extension_text(path);
  if (extension.empty()) return std::nullopt;
  const auto format = images.format_of_extension(extension);
  if (!format) return std::nullopt;
  auto read = files.read_file_bounded(path, kMaxImageFileBytes);
  // The read is capped, so the size at open shows whether the file was larger than the cap.
  if (!read || read->size_at_open > kMaxImageFileBytes) return std::nullopt;
  return image_bytes_to_data_url(images, *format, read->bytes);
}

std::optional<std::string> image_bytes_to_data_url(const platform::ImageCodec& images, platform::ImageFormat format,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::uint64_t max_decoded_bytes) {
  if (images.format_of_bytes(bytes) != format) return std::nullopt;
  auto size = images.read_size(bytes);
  // At the default limit 8192 x 8192 passes, with 268,435,456 bytes, and 16384 x 16384 is refused,
  // with 1,073,741,824.
  if (!size || size->width == 0 || size->height == 0 ||
      std::uint64_t{size->width} * size->height * 4 > max_decoded_bytes)
    return std::nullopt;
  auto image = images.decode(bytes);
  // Encoding relies on 4 bytes for each pixel.
  if (!image || image->rgba.size() != std::size_t{image->width} * image->height * 4) return std::nullopt;
  auto png = images.encode_png(*image);
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

}  // namespace vexa::app::icons
