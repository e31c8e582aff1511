#pragma once
// The size cap of every log file the logger (log.h) writes. A line that would take the file past
// the cap first moves the file aside to "<name>.1" (replacing an older one) and starts the file
// afresh, so a log never holds more than about twice its cap however long the program runs or
// whatever a peer makes it log. A file already at its cap when the writer opens it is moved aside
// first. When the move is refused (another program holds the old file without delete sharing),
// the file is emptied instead: the cap holds either way. A line longer than the whole cap is cut
// to it. The file keeps its name, so readers of "service.log" find the newest lines there.
//
// Process-wide like the logger; a writer takes the cap when `log::init` starts it.

#include <cstdint>
#include <filesystem>

namespace vexa::log {

inline constexpr std::uint64_t kDefaultMaxFileBytes = 8u * 1024 * 1024;

// The name a full log file is moved to: "service.log" -> "service.log.1".
[[nodiscard]] std::filesystem::path rotated_path(const std::filesystem::path& file);

// The cap of writers started from now on; 0 restores the default. For tests and tools.
void set_max_file_bytes(std::uint64_t bytes);
[[nodiscard]] std::uint64_t max_file_bytes();

}  // namespace vexa::log
