#pragma once
// Chunked file reads and writes on this machine (file_streams.h). A read-shared handle holds a
// shared flock on its descriptor; the host file system (host_file_system.h) refuses to write,
// replace, rename or delete a file on which such a lock is held (32), which is how FILE_SHARE_READ
// without FILE_SHARE_WRITE | FILE_SHARE_DELETE reads to other programs of the run. An exclusive
// lock file (open_lock_file) counts as held the same way.
// Faults (faults.h), facility "file": create, open_shared, stream_read, stream_write, flush, each
// qualified by the lower-cased Windows path like the file system's.

#include <filesystem>
#include <memory>

#include "libs/platform/file_streams.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<FileStreams> make_file_streams(const std::filesystem::path& root);

// Whether a read-shared handle (or a lock file) holds `file` open now.
[[nodiscard]] bool held_open_shared(const std::filesystem::path& file);

}  // namespace vexa::platform::host
