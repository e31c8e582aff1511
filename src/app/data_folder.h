#pragma once
// The desktop program's per-user paths: the maker folder under the local application data known
// folder, and the log and option database files in it. The three names are kept scrambled in the
// program and turned into text when the paths are resolved.

#include <expected>
#include <string>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/unscramble.h"
#include "src/app/app.h"

namespace vexa::app {

inline constexpr ScrambleKey kDesktopKey = make_scramble_key(0x7e5a'd15c'0a11'2026ULL);
inline constexpr auto kMakerFolderName = scramble(kDesktopKey, "VexaDigital");  // 11 characters
inline constexpr auto kLogFileName = scramble(kDesktopKey, "vexa.log");         // 8
inline constexpr auto kDatabaseName = scramble(kDesktopKey, "vexa.db");         // 7

// Resolves the folder and the three paths; the error text says what failed. Creates nothing.
[[nodiscard]] std::expected<DataPaths, std::string> resolve_data_paths(platform::KnownFolders& known_folders,
                                                                       platform::FileSystem& files);

}  // namespace vexa::app
