#pragma once
// The process key: the one name by which both programs compare executables and paths (games,
// tracked keys, recordings, boost snapshots, ledgers). The key of "C:\Games\Foo.EXE" and of
// "foo.exe" is "foo". Pure; any thread.

#include <string>
#include <string_view>

namespace vexa::text {

// Trimmed of white space (Unicode), leading and trailing quotes removed, NULs dropped, the part
// after the last '\' or '/', trimmed again, a final ".exe" (any ASCII case) and trailing dots
// removed, lower-cased (full Unicode). Never fails; "" gives "".
[[nodiscard]] std::string normalize_path_string(std::string_view name_or_path);

}  // namespace vexa::text
