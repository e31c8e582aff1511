#pragma once
// Files read and written piece by piece, for data too large to hold whole (downloads, digests of
// installers):
//   - create_file: CreateFileW(GENERIC_WRITE, no sharing, CREATE_ALWAYS), written in chunks and
//     flushed (FlushFileBuffers);
//   - open_read_shared: CreateFileW(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), read in chunks.
//     While such a handle is open, writing, replacing, renaming or deleting the file through the
//     file system (file_system.h) fails with 32 (sharing violation): what was checked through the
//     handle stays what others read until it closes.
// Errors are Windows numbers as in file_system.h. A handle is used by one thread at a time; the
// factory is thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform {

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to `into.size()` bytes; 0 at the end of the file.
  [[nodiscard]] virtual WinResult<std::size_t> read(std::span<std::uint8_t> into) = 0;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // The whole span, or the error (112 when the disk is full).
  [[nodiscard]] virtual WinResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual WinResult<void> flush() = 0;
};

class FileStreams {
 public:
  virtual ~FileStreams() = default;
  [[nodiscard]] virtual WinResult<std::unique_ptr<FileWriter>> create_file(const WinPath& path) = 0;
  [[nodiscard]] virtual WinResult<std::unique_ptr<FileReader>> open_read_shared(const WinPath& path) = 0;
};

}  // namespace vexa::platform
