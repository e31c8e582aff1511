#pragma once
// This machine as Windows: the folder skeleton of a fresh Windows installation under the host
// root, and the bundle of host facilities that programs hand to their components.
//
// `prepare_host_root` lays out what Windows itself provides (C:\Windows\System32, C:\ProgramData,
// C:\Program Files, the user's profile folders, ...) and the host's own folders (pipes, faults,
// security). It creates no product folder: that is the install step's job (install.h).

#include <filesystem>
#include <string>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

// Idempotent. `user_name` empty: the Linux user running the process.
[[nodiscard]] WinResult<void> prepare_host_root(const std::filesystem::path& root, const std::string& user_name = {});

// Every host facility of `root` (host_root() by default).
[[nodiscard]] Platform make_platform(const std::filesystem::path& root);
[[nodiscard]] Platform make_platform();

}  // namespace vexa::platform::host
