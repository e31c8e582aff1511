#pragma once
// The user's own fonts and background pictures, kept as private copies in one folder of saved
// assets (`<LocalAppData>\VexaDigital\assets`, a name the program keeps scrambled). Pages load
// the copies through the shell's asset scope, which allows exactly that folder.
//
// A copy is named by the kind's prefix, a random version-4 UUID and the extension its content
// was recognised as, never by the chosen file's name. The chosen path comes from outside: it is
// only read, a final link or a folder is refused, and at most limit + 1 bytes are read. Removal
// deletes only plain files directly inside the folder whose names start with the kind's prefix;
// the folder is compared component by component as written, letter case included, so no spelling
// of another place (or of a link, a folder or a parent reached through "..") is ever deleted.
//
// Blocking: every call does file work; commands run them on the blocking pool. Stateless and
// thread-safe.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::app::customization {

enum class SavedAssetErrorKind : std::uint8_t {
  Unreadable,
  NotAFile,
  TooLarge,
  DataDirUnavailable,
  SaveFailed,
  SavedPathNotUtf8,
  NotSaved,
  RemoveFailed,
};

struct SavedAssetError {
  SavedAssetErrorKind kind;
  std::string io_error;     // Unreadable, SaveFailed, RemoveFailed: the operating system's text
  std::uint64_t size = 0;   // TooLarge
  std::uint64_t limit = 0;  // TooLarge
  friend bool operator==(const SavedAssetError&, const SavedAssetError&) = default;
};

// "failed to read the chosen file: ...", "the chosen file is 33554433 bytes, over the
// 33554432-byte limit", ...
[[nodiscard]] std::string saved_asset_error_text(const SavedAssetError& error);
// "unreadable_file", "file_too_large", "save_failed", "not_a_saved_file", "remove_failed".
[[nodiscard]] std::string_view saved_asset_error_code(SavedAssetErrorKind kind);

// The folder's path below the local application data folder (18 characters).
[[nodiscard]] std::string saved_assets_relative_path();
// The folder; DataDirUnavailable when the known folder cannot be had. Creates and checks nothing.
[[nodiscard]] std::expected<platform::WinPath, SavedAssetError> saved_assets_dir(platform::KnownFolders& folders);

// The whole content of a chosen plain file of at most `limit` bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SavedAssetError> read_chosen_file(platform::FileSystem& files,
                                                                                         const platform::WinPath& path,
                                                                                         std::uint64_t limit);

// The path a new copy gets: folder \ prefix + UUID + "." + extension.
[[nodiscard]] platform::WinPath new_saved_asset_path(const platform::WinPath& folder, std::string_view prefix,
                                                     std::string_view extension);
// Creates the folder when missing and writes `bytes` at `path` (from new_saved_asset_path).
[[nodiscard]] std::expected<void, SavedAssetError> write_saved_asset(platform::FileSystem& files,
                                                                     const platform::WinPath& folder,
                                                                     const platform::WinPath& path,
                                                                     std::span<const std::uint8_t> bytes);
// new_saved_asset_path, the text check and write_saved_asset: the saved path. A path that is not
// valid text (SavedPathNotUtf8) is refused before anything is written.
[[nodiscard]] std::expected<std::string, SavedAssetError> save_asset(platform::FileSystem& files,
                                                                     const platform::WinPath& folder,
                                                                     std::string_view prefix,
                                                                     std::string_view extension,
                                                                     std::span<const std::uint8_t> bytes);

// Whether `path` names an entry directly inside `folder` whose name starts with `prefix`:
// components split at "/" and "\", empty and "." ones dropped, compared exactly.
[[nodiscard]] bool is_saved_asset_path(std::string_view path, const platform::WinPath& folder, std::string_view prefix);
// Deletes a saved copy of the kind; a file already gone is success.
[[nodiscard]] std::expected<void, SavedAssetError> remove_saved_asset(platform::FileSystem& files,
                                                                      const platform::WinPath& folder,
                                                                      std::string_view prefix, std::string_view path);

}  // namespace vexa::app::customization
