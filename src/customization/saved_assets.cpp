/*
 * Keeps private copies of user-chosen files in one folder under the local application data, and
 * deletes them on request. Saving is a chain the callers drive: find the folder, read the chosen
 * file within a limit, check its contents themselves, then store the bytes under a fresh name.
 * Removal takes a path from outside, so it is first matched against the folder and prefix by its
 * text, then the entry itself is examined. Each failure carries a kind, which decides both the log
 * text and the shorter set of codes answered to the caller.
 */
#include "src/customization/saved_assets.h"

#include <fmt/core.h>

#include "common/recording/recording_id.h"
#include "libs/runtime/utf8.h"
#include "src/app/data_folder.h"

namespace vexa::app::customization {
namespace {

// "VexaDigital\assets": the maker folder and the assets folder in it.
constexpr auto kSavedAssetsFolder = scramble(kDesktopKey, "VexaDigital\\assets");
// Counts 11 characters for the first name, 1 for the separator and 6 for the second, with no
// terminating zero.
static_assert(kSavedAssetsFolder.bytes.size() == 18);

// Windows reports a missing last component and a missing parent folder as different errors; both
// mean here that there is nothing to delete.
bool not_found(platform::WinError error) {
  return error.code == platform::win::kFileNotFound || error.code == platform::win::kPathNotFound;
}

SavedAssetError io(SavedAssetErrorKind kind, platform::WinError error) {
  return SavedAssetError{.kind = kind, .io_error = platform::os_error_text(error)};
}

// For kinds whose text needs no system message; `io_error` stays empty.
SavedAssetError plain(SavedAssetErrorKind kind) { return SavedAssetError{.kind = kind}; }

// The path's components as written: "/" and "\" alike, empty and "." components dropped, nothing
// else changed (no case folding, ".." kept as a name).
std::vector<std::string_view> written_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others. For example,
  // "C:\a/./b\" gives "C:", "a" and "b". The results are views into `path` and must not outlive
  // its text.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = i + 1;
  }
  return out;
}

}  // namespace

std::string saved_asset_error_text(const SavedAssetError& error) {
  switch (error.kind) {
    case SavedAssetErrorKind::Unreadable: return "failed to read the chosen file: " + error.io_error;
    case SavedAssetErrorKind::NotAFile: return "the chosen path is not a regular file";
    case SavedAssetErrorKind::TooLarge:
      // The only kind that uses `size` and `limit`; `io_error` serves the read, save and remove
      // failures.
      return fmt::format("the chosen file is {} bytes, over the {}-byte limit", error.size, error.limit);
    case SavedAssetErrorKind::DataDirUnavailable: return "the local data directory is unavailable";
    case SavedAssetErrorKind::SaveFailed: return "failed to save the chosen file: " + error.io_error;
    case SavedAssetErrorKind::SavedPathNotUtf8: return "the saved file path is not valid UTF-8";
    case SavedAssetErrorKind::NotSaved: return "the path is not a file saved by this app";
    case SavedAssetErrorKind::RemoveFailed: return "failed to remove the saved file: " + error.io_error;
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new kind has no text.
  return {};
}

// Folds eight kinds into five codes, so the log line tells apart cases that the caller sees as
// one, such as a directory and an unreadable file.
std::string_view saved_asset_error_code(SavedAssetErrorKind kind) {
  switch (kind) {
    case SavedAssetErrorKind::Unreadable:
    case SavedAssetErrorKind::NotAFile: return "unreadable_file";
    case SavedAssetErrorKind::TooLarge: return "file_too_large";
    case SavedAssetErrorKind::DataDirUnavailable:
    case SavedAssetErrorKind::SaveFailed:
    case SavedAssetErrorKind::SavedPathNotUtf8: return "save_failed";
    case SavedAssetErrorKind::NotSaved: return "not_a_saved_file";
    case SavedAssetErrorKind::RemoveFailed: return "remove_failed";
  }
  return {};
}

std::string saved_assets_relative_path() { return unscramble_str(kDesktopKey, kSavedAssetsFolder); }

// Only builds the path; the folder is created by the first save, so it may not exist yet when
// removing.
std::expected<platform::WinPath, SavedAssetError> saved_assets_dir(platform::KnownFolders& folders) {
  auto local = folders.get(platform::KnownFolder::LocalAppData);
  if (!local) return std::unexpected(plain(SavedAssetErrorKind::DataDirUnavailable));
  return local->join(saved_assets_relative_path());
}

std::expected<std::vector<std::uint8_t>, SavedAssetError> read_chosen_file(platform::FileSystem& files,
                                                                           const platform::WinPath& path,
                                                                           std::uint64_t limit) {
  auto attributes = files.attributes(path);
  if (!attributes) return std::unexpected(io(SavedAssetErrorKind::Unreadable, attributes.error()));
  // Refuses directories and reparse points, such as symbolic links, before any content is read.
  if (attributes->directory || attributes->reparse_point) return std::unexpected(plain(SavedAssetErrorKind::NotAFile));
  // One byte past the limit shows a file that grew after its size was taken.
  auto read = files.read_file_bounded(path, limit + 1);
  if (!read) return std::unexpected(io(SavedAssetErrorKind::Unreadable, read.error()));
  // A file of exactly `limit` bytes passes. This test reports the full size, which the bounded
  // read alone could not give.
  if (read->size_at_open > limit)
    return std::unexpected(
        SavedAssetError{.kind = SavedAssetErrorKind::TooLarge, .size = read->size_at_open, .limit = limit});
  // Catches growth after opening: with a limit of 10, a file that was 10 bytes at open and then
  // grew to 15 yields 11 bytes here, and 11 is the size reported.
  if (read->bytes.size() > limit)
    return std::unexpected(
        SavedAssetError{.kind = SavedAssetErrorKind::TooLarge, .size = read->bytes.size(), .limit = limit});
  return std::move(read->bytes);
}

platform::WinPath new_saved_asset_path(const platform::WinPath& folder, std::string_view prefix,
                                       std::string_view extension) {
  // A new UUID goes into each name, so saving the same file twice makes two copies instead of
  // replacing the first.
  return folder.join(fmt::format("{}{}.{}", prefix, recording::new_uuid_v4(), extension));
}

std::expected<void, SavedAssetError> write_saved_asset(platform::FileSystem& files, const platform::WinPath& folder,
                                                       const platform::WinPath& path,
                                                       std::span<const std::uint8_t> bytes) {
  // The folder must exist before the file can be written, and this also covers the very first
  // save.
  if (auto made = files.create_directories(folder); !made)
    return std::unexpected(io(SavedAssetErrorKind::SaveFailed, made.error()));
  if (auto written = files.write_file(path, bytes); !written)
    return std::unexpected(io(SavedAssetErrorKind::SaveFailed, written.error()));
  return {};
}

std::expected<std::string, SavedAssetError> save_asset(platform::FileSystem& files, const platform::WinPath& folder,
                                                       std::string_view prefix, std::string_view extension,
                                                       std::span<const std::uint8_t> bytes) {
  const platform::WinPath path = new_saved_asset_path(folder, prefix, extension);
  // Checked before writing, so a path that cannot be answered to the caller leaves no file behind.
  if (!is_utf8(path.text())) return std::unexpected(plain(SavedAssetErrorKind::SavedPathNotUtf8));
  if (auto written = write_saved_asset(files, folder, path, bytes); !written) return std::unexpected(written.error());
  return path.text();
}

// Accepts just a direct child of the folder whose name starts with the prefix. The comparison is
// on text alone and touches no disk, so a path differing in letter case is refused even where
// Windows would find the same file.
bool is_saved_asset_path(std::string_view path, const platform::WinPath& folder, std::string_view prefix) {
  auto given = written_components(path);
  const auto expected = written_components(folder.text());
  // Exactly one component more than the folder. For C:\Users\me\AppData\Local\VexaDigital\assets
  // that is 8 against 7, so the folder itself and anything in a subfolder fail; a ".." counts as a
  // component and cannot climb out.
  if (given.size() != expected.size() + 1) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (given[i] != expected[i]) return false;
  const std::string_view name = given.back();
  // The prefix separates the kinds of asset that share the folder, so a caller can remove only its
  // own.
  return is_utf8(name) && name.starts_with(prefix);
}

std::expected<void, SavedAssetError> remove_saved_asset(platform::FileSystem& files, const platform::WinPath& folder,
                                                        std::string_view prefix, std::string_view path) {
  if (!is_saved_asset_path(path, folder, prefix)) return std::unexpected(plain(SavedAssetErrorKind::NotSaved));
  // Copied into a string of its own, as the component is only a view into `path`.
  const std::string name(written_components(path).back());
  // Through the folder's own handle: the entry checked is the entry deleted.
  auto opened = files.open_entry(folder);
  if (!opened) {
    // A missing folder means the copy is already gone, which counts as success, so repeating a
    // removal does no harm. The child lookup and the delete below follow the same rule.
    if (not_found(opened.error())) return {};
    return std::unexpected(io(SavedAssetErrorKind::RemoveFailed, opened.error()));
  }
  auto& dir = **opened;
  auto child = dir.open_child(name);
  if (!child) {
    if (not_found(child.error())) return {};
    return std::unexpected(io(SavedAssetErrorKind::RemoveFailed, child.error()));
  }
  auto attributes = (*child)->attributes();
  if (!attributes) return std::unexpected(io(SavedAssetErrorKind::RemoveFailed, attributes.error()));
  // A matching name is not enough: a directory or link bearing it is not something save_asset
  // wrote, so it is refused, not deleted.
  if (attributes->directory || attributes->reparse_point) return std::unexpected(plain(SavedAssetErrorKind::NotSaved));
  child->reset();
  if (auto deleted = dir.delete_child(name); !deleted) {
    // The entry can vanish between the lookup and the delete; the wanted result is reached either
    // way.
    if (not_found(deleted.error())) return {};
    return std::unexpected(io(SavedAssetErrorKind::RemoveFailed, deleted.error()));
  }
  return {};
}

}  // namespace vexa::app::customization
