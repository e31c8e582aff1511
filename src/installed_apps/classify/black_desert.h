#pragma once
// Folds the merged catalogue's entries of one Black Desert installation (the executables whose
// names reduce to "blackdesert64exe" or "blackdesertexe", in the install folder or its "bin64")
// into one entry at the install's bin64\BlackDesert64.exe, with " (Steam)" for Steam installs and
// a freshly extracted icon. Other entries are untouched and keep their order. Called by the
// catalogue once per build on its merged list. Log target
// VEXA::installed_apps::classify::black_desert. Blocking (one bin64 listing per Black Desert
// entry); the caller's thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "src/contract/split_tunnel.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kBlackDesertTarget = "VEXA::installed_apps::classify::black_desert";

// The icon of an executable as a PNG data URL, or nothing (the catalogue's jumbo icon extraction).
using ExecutableIconExtractor = std::function<std::optional<std::string>(const platform::WinPath&)>;

// Only ASCII letters and digits, letters lower-cased: "BlackDesert64.exe" -> "blackdesert64exe".
[[nodiscard]] std::string alphanumeric_key(std::string_view text);
// The file name reduces to "blackdesert64exe" or "blackdesertexe".
[[nodiscard]] bool is_black_desert_exe(const platform::WinPath& path);

void consolidate_black_desert_entries(platform::FileSystem& files, std::vector<contract::SplitTunnelApp>& apps,
                                      const ExecutableIconExtractor& extract_icon);

}  // namespace vexa::app::installed_apps
