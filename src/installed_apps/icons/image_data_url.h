#pragma once
// Pictures as icons of the installed-apps catalogue: an image file (its format named by its
// extension) read, decoded and re-encoded as a "data:image/png;base64," text. The catalogue's icon
// extraction builds around this routine; the Xbox scanner and the startup items use it for logo
// files. A picture whose header announces more than kMaxImagePixels, or a file above
// kMaxImageFileBytes, is refused before it is decoded. Blocking; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/images.h"

namespace vexa::app::installed_apps {

// Logos and icons are small; these bounds keep a hostile file from making the program allocate
// gigabytes (a PNG header can announce 2^31 x 2^31 pixels).
inline constexpr std::uint64_t kMaxImageFileBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 4096ull * 4096;

// Nothing when the extension names no decodable format, the file cannot be read, is too large,
// does not decode or cannot be encoded. Records and logs nothing.
[[nodiscard]] std::optional<std::string> image_file_to_data_url(platform::FileSystem& files,
                                                                const platform::ImageCodec& images,
                                                                std::string_view path_text);

}  // namespace vexa::app::installed_apps
