#pragma once
// Local files that pages may load through the asset scheme ("vexa-asset://localhost/<path>"),
// limited to the context's scope: glob patterns over Windows paths, such as
// "C:\Users\me\AppData\Local\VexaDigital\assets\**" (* any run, ? one character).
//
// A request is percent-decoded, read as a Windows path (absolute only), mapped to this machine's
// file, and resolved: ".." and every symbolic link are followed to the canonical file, and only
// then is the canonical path checked against each pattern (whose fixed leading folders are
// resolved the same way). So neither "..\" nor a link placed inside the scope reaches a file
// outside it. Refusal: "asset protocol not configured to allow the path: " + the decoded path.
// A pattern may start with a folder variable, "$LOCALDATA/VexaDigital/assets/**": $LOCALDATA,
// $DATA, $HOME, $DESKTOP, $DOCUMENT and $TEMP name the user's known folders; a pattern with any
// other variable, or with one when no known folders are given, allows nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"

namespace vexa::shell {

inline constexpr std::string_view kAssetScopeRefusal = "asset protocol not configured to allow the path: ";

// The canonical host file for `request_path` (the URL path after the host, with or without its
// leading "/"), or the refusal text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_scoped_asset(
    std::string_view request_path, const std::vector<std::string>& scope, platform::FileSystem& files,
    platform::KnownFolders* folders = nullptr);

// `pattern` with its leading folder variable replaced by the folder's Windows path; none when the
// variable is unknown or cannot be resolved.
[[nodiscard]] std::optional<std::string> expand_scope_pattern(std::string_view pattern,
                                                              platform::KnownFolders* folders);

}  // namespace vexa::shell
