#pragma once
// The notifier's log: update_check.log in the state folder, emptied by each run that starts it,
// WARN and above only (fixed), in the system's one line format. Started once, right after the
// single-instance lock is held, so only the lock holder ever touches the file.

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::notifier {

inline constexpr std::string_view kLogFileName = "update_check.log";

void start_notifier_log(platform::FileSystem& files, const platform::WinPath& state_folder);

}  // namespace vexa::notifier
