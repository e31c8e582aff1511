#pragma once
// The stem and the extension of a path's last component, as the game scanners and the picture
// readers name files.

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/win_path.h"

namespace vexa::app {

// The file stem the scanners name a find by: the last component up to its last dot (the whole
// component when it has no dot after its first character, and ".." as it is); nullopt when the
// path has no last component or the stem is not UTF-8.
[[nodiscard]] std::optional<std::string> file_stem_text(const platform::WinPath& path);
// The extension after the last dot of the last component, when that dot is not its first
// character ("" otherwise); ".." has none.
[[nodiscard]] std::string_view file_extension_text(const platform::WinPath& path);
// The extension equals `ext` ignoring ASCII case ("exe", "lnk").
[[nodiscard]] bool has_extension(const platform::WinPath& path, std::string_view ext);

}  // namespace vexa::app
