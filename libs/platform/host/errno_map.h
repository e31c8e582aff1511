#pragma once
// Linux errno values as the Windows error numbers the same failure gives there.

#include <filesystem>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

[[nodiscard]] WinError win_error_from_errno(int error_number);
// For ENOENT, tells "file not found" (2: the folder exists) from "path not found" (3).
[[nodiscard]] WinError win_error_for_path(int error_number, const std::filesystem::path& path);

}  // namespace vexa::platform::host
