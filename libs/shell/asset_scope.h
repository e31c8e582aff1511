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

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"

namespace vexa::shell {

inline constexpr std::string_view kAssetScopeRefusal = "asset protocol not configured to allow the path: ";

// The canonical host file for `request_path` (the URL path after the host, with or without its
// leading "/"), or the refusal text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_scoped_asset(
    std::string_view request_path, const std::vector<std::string>& scope, platform::FileSystem& files);

}  // namespace vexa::shell
