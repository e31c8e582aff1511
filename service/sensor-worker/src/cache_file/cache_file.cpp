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
  if (auto removed = files.remove_file(path); !removed) return std::unexpected(cache_error_from(removed.error()));
  return {};
}

std::expected<void, CacheFileError> CacheFileWriter::write_cache_file(const platform::WinPath& target,
                                                                      std::span<const std::uint8_t> contents) {
  const std::string_view file_name = target.file_name();
  const auto folder = target.parent();
  if (file_name.empty() || !folder) {
    return std::unexpected(CacheFileError{CacheErrorKind::InvalidInput, "cache path has no file name", std::nullopt});
  }
  const std::uint64_t n = counter_.fetch_add(1);
  const platform::WinPath temporary = folder->join(fmt::format("{}.{}.{}.tmp", file_name, process_id_, n));

  // The file facility has no exclusive create, so the name is tested first: it is this process's
  // own (process id and counter), so nothing else of ours can take it in between.
  if (files_.exists(temporary)) {
    return std::unexpected(cache_error_from(platform::WinError{platform::win::kFileExists}));
  }
  std::expected<void, CacheFileError> first;
  if (auto written = files_.write_file(temporary, contents); !written) {
    // Nothing was created when the create itself failed; a failed write leaves a file behind.
    if (!files_.exists(temporary)) return std::unexpected(cache_error_from(written.error()));
    first = std::unexpected(cache_error_from(written.error()));
  } else if (auto moved = files_.rename(temporary, target, true); !moved) {
    first = std::unexpected(cache_error_from(moved.error()));
  } else {
    return {};
  }
  auto removed = delete_cache_file(files_, temporary);
  if (removed || removed.error().kind == CacheErrorKind::NotFound) return first;
  CacheFileError combined = first.error();
  combined.text += "; failed to remove temporary cache file: " + removed.error().text;
  return std::unexpected(std::move(combined));
}

std::optional<platform::WinPath> program_data_dir(platform::KnownFolders& known_folders) {
  auto folder = known_folders.get(platform::KnownFolder::ProgramData);
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace vexa::sensor_worker
