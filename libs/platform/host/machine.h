#pragma once
// This machine as Windows: the folder skeleton of a fresh Windows installation under the host
// root, and the bundle of host facilities that programs hand to their components.
//
// `prepare_host_root` lays out what Windows itself provides (C:\Windows\System32, C:\ProgramData,
// C:\Program Files, the user's profile folders, ...) and the host's own folders (pipes, faults,
// security). It creates no product folder: that is the install step's job (install.h).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

// Idempotent. `user_name` empty: the Linux user running the process.
[[nodiscard]] WinResult<void> prepare_host_root(const std::filesystem::path& root, const std::string& user_name = {});

// What Windows reads from a program's own executable file, which a program here hands in from
// its constant data.
struct ProgramResources {
  std::span<const std::uint8_t> icon;  // the program's icon.ico, group 32512; empty: no icon
};

// Every host facility of `root` (host_root() by default). A program builds it once, in its main,
// and passes it (or the facilities a component uses) down.
[[nodiscard]] Platform make_platform(const std::filesystem::path& root, ProgramResources resources = {});
[[nodiscard]] Platform make_platform(ProgramResources resources = {});

}  // namespace vexa::platform::host
