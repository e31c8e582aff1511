#pragma once
// The profile icon and the debug export commands.
//
// `new_profile_icon` {path}: keeps the bytes of a .png/.jpg/.jpeg file (extension in any case, at
// most 5,242,880 bytes) unchanged under the option key `profileIcon`; `load_profile_icon` gives
// them back. Failures are exactly "invalid file type", "failed to open file", "failed to read
// file", "file too large" and "failed to save icon"; a failed call keeps the earlier icon.
//
// `export_debug_info` {path} writes the diagnostics archive (src/debug_export) to the path:
// null on success, the reason as the rejection on any failure (a path inside the program's own
// data is refused). `generate_debug_log_for_support` keeps
// the archive in the signed-in account's attachment store as "debug.bin" and answers {id,
// filename, mime_type}; "not authenticated" without a session, "buffer missing" without bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <memory>

#include <asio.hpp>

#include "libs/json/value.h"
#include "libs/platform/file_system.h"
#include "libs/shell/invocation.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_context.h"
#include "src/debug_export/debug_export.h"
#include "src/options/option_store.h"
#include "src/state/attachment_store.h"

namespace vexa::app {

using support::AttachmentStore;

inline constexpr std::uint64_t kProfileIconLimitBytes = 5'242'880;

// True for a last path component whose extension is png, jpg or jpeg (any case); "..", a name
// without a dot and a name whose only dot is its first character have none.
[[nodiscard]] bool is_profile_icon_name(std::string_view path);
[[nodiscard]] std::expected<void, std::string> store_profile_icon(platform::FileSystem& files, const OptionDatabase& db,
                                                                  std::string_view path);

inline constexpr std::string_view kDebugLogFileName = "debug.bin";
inline constexpr std::string_view kDebugLogMimeType = "application/octet-stream";

// The archive stored for the signed-in account of `account` (the account area's context, which
// the command takes at its entry): {id, filename, mime_type}.
[[nodiscard]] asio::awaitable<std::expected<json::Value, std::string>> generate_debug_log_for_support(
    shell::Shell& shell, const auth::AuthContext& account, debug_export::DebugExportSources sources,
    std::shared_ptr<AttachmentStore> store);

void new_profile_icon_command(shell::Invocation inv);
void export_debug_info_command(shell::Invocation inv);
void generate_debug_log_for_support_command(shell::Invocation inv);

}  // namespace vexa::app
