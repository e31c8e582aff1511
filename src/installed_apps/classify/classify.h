#pragma once
// Categories and path keys of found programs. `classify_app_kind` tells a game from a program the
// user installed and from a system program by fixed word lists over the path and the name;
// `normalize_path_key` is the textual key every find is compared by, `canonical_path_key` the
// key of the path as the file system resolves it. Pure except where a FileSystem is passed; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "src/app/path_names.h"
#include "src/contract/split_tunnel.h"

namespace vexa::app::installed_apps {

enum class AppKind : std::uint8_t { Game = 0, UserInstalled = 1, System = 2 };

// "game", "user_installed", "system".
[[nodiscard]] std::string_view app_kind_category(AppKind kind);

[[nodiscard]] AppKind classify_app_kind(std::string_view path, bool assume_user_installed, std::string_view name);

// The record of a named program whose path exists (metadata following links); nothing when the
// path cannot be read.
[[nodiscard]] std::optional<contract::SplitTunnelApp> app_from_named_path(platform::FileSystem& files, std::string name,
                                                                          const platform::WinPath& path);

// "\" turned into "/", trailing "/" removed, Unicode lower-case: "C:\Games\Foo\" -> "c:/games/foo".
[[nodiscard]] std::string normalize_path_key(std::string_view path_text);

struct CanonicalPathKey {
  std::string key;
  bool fell_back = false;  // canonicalisation failed; the key is that of the path as given
};
[[nodiscard]] CanonicalPathKey canonical_path_key(platform::FileSystem& files, const platform::WinPath& path);

// The file stem and extension the scanners name a find by (src/app/path_names.h).
using app::file_extension_text;
using app::file_stem_text;
using app::has_extension;

}  // namespace vexa::app::installed_apps
