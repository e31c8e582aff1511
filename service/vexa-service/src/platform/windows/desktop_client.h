#pragma once
// Whether a pipe client is the product's own desktop program: its process image is "VEXA.exe"
// in the folder of the running service executable (the installation folder), and is that very file
// (paths compare without regard to case, so a folder whose name differs only in case, which a
// case-sensitive file system keeps apart, must not pass for it). Only for that client
// is a schema mismatch the version skew that ends the service; any other local process that
// presents another schema ends only its own connection.

#include <cstdint>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/processes.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kDesktopProgramFileName = "VEXA.exe";

// False when either image path, or either file's identity, cannot be read (an ended client, a
// refused open, no installed desktop program).
[[nodiscard]] bool is_desktop_program(platform::Processes& processes, platform::FileSystem& files,
                                      std::uint32_t client_pid);

}  // namespace vexa::service::platform_windows
