/*
 * Walks a tree depth first through the given FileSystem, deleting children before their folder and
 * ignoring the result of each deletion.
 */
#include "common/optimizer/tree_removal.h"

namespace vexa::optimizer {

std::expected<void, platform::WinError> remove_tree_best_effort(platform::FileSystem& files,
                                                                const platform::WinPath& path) {
  auto attributes = files.attributes(path);
  // With unreadable attributes a delete is still tried, and the call succeeds either way.
  if (!attributes) {
    (void)files.remove_file(path);
    return {};
  }
  if (!attributes->directory || attributes->reparse_point) {
    (void)files.remove_file(path);
    return {};
  }
  auto entries = files.list_directory(path);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) (void)remove_tree_best_effort(files, path.join(entry.name));
  (void)files.remove_directory(path);
  return {};
}

}  // namespace vexa::optimizer
