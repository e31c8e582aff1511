#pragma once
// The folder markers of games whose executable has a generic name ("hl2", "data", "rift",
// "javaw", "engine", "gamelauncher"): such a name matches a known game only where that game is
// installed. The service's game detection and the desktop's scanners take the same decision
// here. Pure; any thread.

#include <string_view>

namespace vexa::text {

// True for every stem but the six generic ones (compared byte for byte, so "HL2" is not
// generic); for those, only when the path (separators made "\", ASCII letters lower-cased) holds
// every fragment of one of the stem's marker groups.
[[nodiscard]] bool matches_generic_exe_marker(std::string_view stem, std::string_view path);

}  // namespace vexa::text
