#include "src/installed_apps/icons/image_data_url.h"

#include "libs/platform/file_system.h"
#include "libs/platform/images.h"
#include "libs/platform/win_path.h"
#include "libs/shell/plugins/minisign.h"
#include "src/installed_apps/classify/classify.h"

namespace vexa::app::installed_apps {

std::optional<std::string> image_file_to_data_url(platform::FileSystem& files, const platform::ImageCodec& images,
                                                  std::string_view path_text) {
  const platform::WinPath path(path_text);
  const std::string_view extension = file_extension_text(path);
  if (extension.empty() || !images.supports_extension(extension)) return std::nullopt;
  auto read = files.read_file_bounded(path, kMaxImageFileBytes);
  if (!read || read->size_at_open > kMaxImageFileBytes) return std::nullopt;
  auto size = images.read_size(read->bytes);
  if (!size || size->width == 0 || size->height == 0 ||
      static_cast<std::uint64_t>(size->width) * size->height > kMaxImagePixels)
    return std::nullopt;
  auto image = images.decode(read->bytes);
  if (!image) return std::nullopt;
  auto png = images.encode_png(*image);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + shell::base64_encode(*png);
}

}  // namespace vexa::app::installed_apps
