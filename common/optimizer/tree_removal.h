#pragma once
// Best-effort removal of a file or a folder with everything below it: whatever cannot be deleted
// (a file in use, missing rights) is left and the rest goes on. Links and junctions are deleted
// as themselves and never followed. Acts with the calling thread's rights (an impersonating
// thread removes as its client). Blocking; the caller's thread.

#include <expected>

#include "libs/platform/file_system.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::optimizer {

// Reports only a real folder that cannot be listed (at the level where it happened; the folder
// itself is then left alone). A path that does not exist is no error.
[[nodiscard]] std::expected<void, platform::WinError> remove_tree_best_effort(platform::FileSystem& files,
                                                                              const platform::WinPath& path);

}  // namespace vexa::optimizer
