#pragma once
// Whether a pipe client is the product's own desktop program: its process image is "VEXA.exe"
// in the folder of the running service executable (the installation folder). Only for that client
// is a schema mismatch the version skew that ends the service; any other local process that
// presents another schema ends only its own connection.

#include <cstdint>
#include <string_view>

#include "libs/platform/processes.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kDesktopProgramFileName = "VEXA.exe";

// False when either image path cannot be read (an ended client, a refused open).
[[nodiscard]] bool is_desktop_program(platform::Processes& processes, std::uint32_t client_pid);

}  // namespace vexa::service::platform_windows
