#pragma once
// The profile icon and the debug export commands.
//
// `new_profile_icon` {path}: keeps the bytes of a .png/.jpg/.jpeg file (extension in any case, at
// most 5,242,880 bytes) unchanged under the option key `profileIcon`; `load_profile_icon` gives
// them back. Failures are exactly "invalid file type", "failed to open file", "failed to read
// file", "file too large" and "failed to save icon"; a failed call keeps the earlier icon.
//
// `export_debug_info` {path} and `generate_debug_log_for_support` run the diagnostics export of
// the support area and the sign-in checks of the account area; until those are built the export
// fails (export_debug_info rejects with null) and nobody is signed in ("not authenticated").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/shell/invocation.h"
#include "src/options/option_store.h"

namespace vexa::app {

inline constexpr std::uint64_t kProfileIconLimitBytes = 5'242'880;

// True for a last path component whose extension is png, jpg or jpeg (any case); "..", a name
// without a dot and a name whose only dot is its first character have none.
[[nodiscard]] bool is_profile_icon_name(std::string_view path);
[[nodiscard]] std::expected<void, std::string> store_profile_icon(platform::FileSystem& files, const OptionDatabase& db,
                                                                  std::string_view path);

// The diagnostics export of the support area; not built yet, so it fails.
[[nodiscard]] std::expected<void, std::string> export_debug_archive();

void new_profile_icon_command(shell::Invocation inv);
void export_debug_info_command(shell::Invocation inv);
void generate_debug_log_for_support_command(shell::Invocation inv);

}  // namespace vexa::app
