#pragma once
// The two built-in 32x32 RGBA tray pictures (PNG files compiled into the program), decoded when an
// icon is built: a white picture-in-picture mark and a white shield with a key. A picture that
// does not decode is a defect of the build and stops the program.

#include "libs/platform/images.h"
#include "libs/shell/tray.h"

namespace vexa::app {

[[nodiscard]] shell::TrayImage pip_tray_icon(const platform::ImageCodec& images);
[[nodiscard]] shell::TrayImage vpn_tray_icon(const platform::ImageCodec& images);

}  // namespace vexa::app
