#pragma once
// Clearing the two caches in the user's own profile that the disk clean-up health action leaves to
// the desktop program: "D3DSCache" (the DirectX shader cache) and "Microsoft\Windows\INetCache\IE"
// under the user's local application data folder. Files are deleted, folders kept; a link or
// junction is never followed, neither on the way to a cache folder nor inside one. Blocking: run it
// on the blocking pool.

#include <cstdint>
#include <string>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::app {

struct UserCacheCleanup {
  std::uint64_t removed = 0;  // files deleted
  // Entries not deleted (links met, entries that could not be opened, examined or deleted) and
  // cache folders that could not be reached for another reason than being absent.
  std::uint64_t skipped = 0;
  friend bool operator==(const UserCacheCleanup&, const UserCacheCleanup&) = default;
};

inline constexpr const char* kUserCacheFolders[] = {"D3DSCache", "Microsoft\\Windows\\INetCache\\IE"};

// Never fails as a whole: a missing cache folder counts nothing, every other problem one skip.
[[nodiscard]] UserCacheCleanup clean_user_cache_folders(platform::FileSystem& files,
                                                        const platform::WinPath& local_app_data);

// Deletes every file below `folder` (at any depth), through the pinned handle.
void delete_folder_contents(platform::EntryHandle& folder, UserCacheCleanup& counts);

// "UserCacheCleanup { removed: 3, skipped: 1 }", the record as the health action logs it.
[[nodiscard]] std::string user_cache_cleanup_text(const UserCacheCleanup& counts);

}  // namespace vexa::app
