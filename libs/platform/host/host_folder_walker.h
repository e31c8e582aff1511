#pragma once
// The folder walker and thread background mode on this machine.
//  - FolderWalker: the host folder behind the root's drive letter (drive_table.h), listed with
//    open/getdents64 and each entry read with statx without following links: allocation =
//    blocks x 512, file id = inode, plus the link count. A symbolic link is a name-surrogate
//    reparse point (reported as a link, never entered); a folder on another device is a mounted
//    folder (a link as well). Names that are not UTF-8 decode lossily and a "\" inside a name
//    reads as U+FFFD, so every reported path is a valid Windows path.
//  - ThreadPriority: background mode is nice 19 plus the idle I/O class for the calling thread
//    (setpriority, ioprio_set).
// Injected faults (faults.h): walk.list (each folder listing; "hold" parks a worker there),
// thread.background.

#include <filesystem>
#include <memory>

#include "libs/platform/folder_walker.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<FolderWalker> make_folder_walker(const std::filesystem::path& root);
[[nodiscard]] std::unique_ptr<ThreadPriority> make_thread_priority(const std::filesystem::path& root);

}  // namespace vexa::platform::host
