#pragma once
// The imaging component on this machine: PNG, JPEG, BMP and GIF decoding (image_codec.h, stb),
// WebP (libwebp), icon files (icon_images.h: their largest image) and PNG encoding
// (stb_image_write). Pure functions behind the interface; any thread.

#include <memory>

#include "libs/platform/images.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<ImageCodec> make_image_codec();

}  // namespace vexa::platform::host
