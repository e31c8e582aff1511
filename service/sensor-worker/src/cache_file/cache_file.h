#pragma once
// The worker's cache files in its product folder under ProgramData (`hardware.xml`, the vendor XML
// report, and `sensors1.bin`, the raw sensor dump), and the one way they reach the disk: the
// contents go to a temporary file in the target's folder, which is then moved over the target, so
// a reader sees either the previous complete file or the new one.
//
// Temporary names are "<file name>.<process id>.<n>.tmp", n from one process-wide counter that
// starts at 0 and is advanced atomically by each write that passes the file-name test, so saves
// under way at the same time never share a temporary file. Thread-safe.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform {
class FileSystem;
class KnownFolders;
}  // namespace vexa::platform

namespace vexa::sensor_worker {

inline constexpr std::string_view kProductFolderName = "VEXA";
inline constexpr std::string_view kHardwareXmlName = "hardware.xml";
inline constexpr std::string_view kRawSensorDumpName = "sensors1.bin";
inline constexpr std::string_view kProgramDataUnavailable = "ProgramData is unavailable";

enum class CacheErrorKind { NotFound, PermissionDenied, AlreadyExists, InvalidInput, Other };

// A failed file step: its kind, the text logs show, and the Windows error behind it when there is one.
struct CacheFileError {
  CacheErrorKind kind = CacheErrorKind::Other;
  std::string text;
  std::optional<platform::WinError> os;
  friend bool operator==(const CacheFileError&, const CacheFileError&) = default;
};

[[nodiscard]] CacheFileError cache_error_from(platform::WinError error);
[[nodiscard]] CacheFileError other_error(std::string text);

class CacheFileWriter {
 public:
  CacheFileWriter(platform::FileSystem& files, std::uint32_t process_id) : files_(files), process_id_(process_id) {}

  // Creates or replaces `target` with exactly `contents`; creates no folders. The temporary file
  // is created exclusively, written, flushed to disk and closed before it is moved over the
  // target, so a crash at any point leaves the previous target or the complete new one. A denied
  // move is retried as a rename through a handle. A target without a file name fails with
  // InvalidInput "cache path has no file name" and leaves the counter as it was. A temporary name
  // that exists already fails with that error and nothing is deleted.
  [[nodiscard]] std::expected<void, CacheFileError> write_cache_file(const platform::WinPath& target,
                                                                     std::span<const std::uint8_t> contents);

  // The counter value the next write will use.
  [[nodiscard]] std::uint64_t next_counter() const { return counter_.load(); }

 private:
  platform::FileSystem& files_;
  std::uint32_t process_id_;
  std::atomic<std::uint64_t> counter_{0};
};

// Deletes a file, through a handle opened for deletion when the name is denied (a read-only file
// goes too); not-found (the file or its folder) is reported as NotFound.
[[nodiscard]] std::expected<void, CacheFileError> delete_cache_file(platform::FileSystem& files,
                                                                    const platform::WinPath& path);

// The ProgramData known folder, or nothing when it cannot be resolved. Creates no folder.
[[nodiscard]] std::optional<platform::WinPath> program_data_dir(platform::KnownFolders& known_folders);

}  // namespace vexa::sensor_worker
