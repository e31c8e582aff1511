#include "src/optimizer/user_cache_cleanup.h"

#include <memory>
#include <vector>

#include <fmt/core.h>

namespace vexa::app {
namespace {

bool is_not_found(const platform::WinError& error) {
  return error.code == platform::win::kFileNotFound || error.code == platform::win::kPathNotFound;
}

// Opens every folder from the drive's root down to `folder`, each as itself, and keeps them open;
// the last handle is the cache folder's. Stops at the first that cannot be opened or examined, is
// a link or junction (access denied) or is not a folder (267).
platform::WinResult<std::vector<std::unique_ptr<platform::EntryHandle>>> pin(platform::FileSystem& files,
                                                                             const platform::WinPath& folder) {
  std::vector<std::unique_ptr<platform::EntryHandle>> pinned;
  auto check = [&](platform::WinResult<std::unique_ptr<platform::EntryHandle>> opened) -> platform::WinResult<void> {
    if (!opened) return std::unexpected(opened.error());
    auto attributes = (*opened)->attributes();
    if (!attributes) return std::unexpected(attributes.error());
    if (attributes->reparse_point) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
    if (!attributes->directory) return std::unexpected(platform::WinError{platform::win::kDirectory});
    pinned.push_back(std::move(*opened));
    return {};
  };
  if (auto root = check(files.open_entry(platform::WinPath(folder.prefix() + "\\"))); !root)
    return std::unexpected(root.error());
  for (const auto& component : folder.components()) {
    if (auto next = check(pinned.back()->open_child(component)); !next) return std::unexpected(next.error());
  }
  return pinned;
}

}  // namespace

void delete_folder_contents(platform::EntryHandle& folder, UserCacheCleanup& counts) {
  auto entries = folder.list();
  if (!entries) return;
  for (const auto& [name, listed] : *entries) {
    if (listed.reparse_point) {
      ++counts.skipped;
      continue;
    }
    if (listed.directory) {
      // Opened as itself and examined again: a folder swapped for a link since the listing is
      // met as the link.
      auto entry = folder.open_child(name);
      if (!entry) {
        ++counts.skipped;
        continue;
      }
      auto attributes = (*entry)->attributes();
      if (!attributes || attributes->reparse_point || !attributes->directory) {
        ++counts.skipped;
        continue;
      }
      delete_folder_contents(**entry, counts);
      continue;
    }
    // Deleting a name removes that entry, never what a link put there since would point to, and a
    // folder put there is refused.
    if (folder.delete_child(name)) {
      ++counts.removed;
    } else {
      ++counts.skipped;
    }
  }
}

UserCacheCleanup clean_user_cache_folders(platform::FileSystem& files, const platform::WinPath& local_app_data) {
  UserCacheCleanup counts;
  for (const char* relative : kUserCacheFolders) {
    const platform::WinPath folder = local_app_data.join(relative);
    if (!folder.is_absolute() || folder.kind() != platform::WinPath::Kind::DriveAbsolute) {
      ++counts.skipped;
      continue;
    }
    auto pinned = pin(files, folder);
    if (!pinned) {
      if (!is_not_found(pinned.error())) ++counts.skipped;
      continue;
    }
    delete_folder_contents(*pinned->back(), counts);
  }
  return counts;
}

std::string user_cache_cleanup_text(const UserCacheCleanup& counts) {
  return fmt::format("UserCacheCleanup {{ removed: {}, skipped: {} }}", counts.removed, counts.skipped);
}

}  // namespace vexa::app
