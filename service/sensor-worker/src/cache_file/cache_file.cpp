#include "service/sensor-worker/src/cache_file/cache_file.h"

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"

namespace vexa::sensor_worker {

CacheFileError cache_error_from(platform::WinError error) {
  CacheErrorKind kind = CacheErrorKind::Other;
  switch (error.code) {
    case platform::win::kFileNotFound:
    case platform::win::kPathNotFound: kind = CacheErrorKind::NotFound; break;
    case platform::win::kAccessDenied: kind = CacheErrorKind::PermissionDenied; break;
    case platform::win::kFileExists:
    case platform::win::kAlreadyExists: kind = CacheErrorKind::AlreadyExists; break;
    default: break;
  }
  return {kind, platform::os_error_text(error), error};
}

CacheFileError other_error(std::string text) { return {CacheErrorKind::Other, std::move(text), std::nullopt}; }

std::expected<void, CacheFileError> delete_cache_file(platform::FileSystem& files, const platform::WinPath& path) {
  auto removed = files.remove_file(path);
  if (removed) return {};
  if (removed.error().code != platform::win::kAccessDenied) return std::unexpected(cache_error_from(removed.error()));
  // Denied by name (a read-only file, among others): deleted through a handle opened for deletion,
  // which ignores the read-only attribute; when that fails too, the denial stands.
  if (files.delete_by_handle(path)) return {};
  return std::unexpected(cache_error_from(removed.error()));
}

namespace {

// Moves the temporary file over the target, and when the move is denied renames it through a
// handle instead (which also replaces a target others hold open with delete sharing).
std::expected<void, CacheFileError> move_over_target(platform::FileSystem& files, const platform::WinPath& temporary,
                                                     const platform::WinPath& target) {
  auto moved = files.rename(temporary, target, true);
  if (moved) return {};
  if (moved.error().code != platform::win::kAccessDenied) return std::unexpected(cache_error_from(moved.error()));
  auto renamed = files.rename_by_handle(temporary, target);
  if (renamed) return {};
  if (renamed.error().code == platform::win::kDirNotEmpty) return std::unexpected(cache_error_from(renamed.error()));
  return std::unexpected(cache_error_from(moved.error()));
}

// Writes the whole contents, forces them to the disk and closes the file, in that order.
std::expected<void, CacheFileError> write_and_close(platform::NewFile& file, std::span<const std::uint8_t> contents) {
  if (!contents.empty()) {
    if (auto written = file.write(contents); !written) return std::unexpected(cache_error_from(written.error()));
  }
  if (auto flushed = file.flush(); !flushed) return std::unexpected(cache_error_from(flushed.error()));
  if (auto closed = file.close(); !closed) return std::unexpected(cache_error_from(closed.error()));
  return {};
}

}  // namespace

std::expected<void, CacheFileError> CacheFileWriter::write_cache_file(const platform::WinPath& target,
                                                                      std::span<const std::uint8_t> contents) {
  const std::string_view file_name = target.file_name();
  const auto folder = target.parent();
  if (file_name.empty() || !folder) {
    return std::unexpected(CacheFileError{CacheErrorKind::InvalidInput, "cache path has no file name", std::nullopt});
  }
  const std::uint64_t n = counter_.fetch_add(1);
  const platform::WinPath temporary = folder->join(fmt::format("{}.{}.{}.tmp", file_name, process_id_, n));

  // Exclusive: a name that exists already (another file, a link) is not ours to write or delete,
  // and a missing folder leaves nothing to delete either.
  auto created = files_.create_new(temporary);
  if (!created) return std::unexpected(cache_error_from(created.error()));
  auto written = write_and_close(**created, contents);
  created->reset();  // the handle is closed before the file is moved or deleted
  if (written) {
    written = move_over_target(files_, temporary, target);
    if (written) return {};
  }
  auto removed = delete_cache_file(files_, temporary);
  if (removed || removed.error().kind == CacheErrorKind::NotFound) return written;
  CacheFileError combined = written.error();
  combined.text += "; failed to remove temporary cache file: " + removed.error().text;
  return std::unexpected(std::move(combined));
}

std::optional<platform::WinPath> program_data_dir(platform::KnownFolders& known_folders) {
  auto folder = known_folders.get(platform::KnownFolder::ProgramData);
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace vexa::sensor_worker
