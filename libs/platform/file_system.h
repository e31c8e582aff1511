#pragma once
// Files and folders by Windows path (win_path.h), with Windows error numbers:
//   2 file not found, 3 path not found (a parent folder is missing, or the drive does not exist),
//   5 access denied (also: writing to a read-only drive, opening a folder as a file),
//   32 sharing violation (a lock file held elsewhere), 80 file exists, 145 folder not empty,
//   183 already exists (create_directory, rename without replace), 267 not a folder,
//   53 network path not found (UNC paths other than this machine's drive shares), 161 bad path
//   (device paths other than a drive's), 87 invalid parameter (a temporary-file name that is not a
//   plain file name), 21 device not ready (a drive whose medium is absent).
// A relative path ("a\b", "\a", "C:a") is taken from the process's current folder, as Windows'
// file calls take it; "\\.\C:\a" and "\\localhost\C$\a" are "C:\a" (WinPath::drive_form); the
// dots and spaces that end a name are dropped ("C:\a.\b " is "C:\a\b"), except in the "\\?\" form.
// Every call acts with the calling thread's rights: while a thread acts as a pipe client
// (impersonation.h), files are opened with the client's rights and created with the client as
// owner. Implementations are thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_streams.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"
#include "libs/platform/win_time.h"

namespace vexa::platform {

struct FileMetadata {
  bool is_directory = false;
  std::uint64_t size = 0;
  FileTime last_write_time = 0;
  bool read_only = false;  // the caller may not write it (FILE_ATTRIBUTE_READONLY or a read-only drive)
  std::string owner_sid;   // the owner as SID text ("S-1-5-18" for LocalSystem)
  // The path itself is a symbolic link (a reparse point); the fields above describe its target.
  bool is_symbolic_link = false;
};

struct DirectoryEntry {
  std::string name;  // file name only, never "." or ".."
  bool is_directory = false;
  std::uint64_t size = 0;
};

// Bounded reads and buffered replacement (files with a size limit, written whole) --------------

// What `read_file_bounded` found.
struct BoundedRead {
  std::uint64_t size_at_open = 0;   // the size the open handle reported (GetFileInformationByHandle)
  std::vector<std::uint8_t> bytes;  // at most the bound; nothing is read when size_at_open is above it
};

// A file written into a temporary file beside its target and then moved over the target, so
// readers see the old contents or the new, never a part. Deleting the object before
// `replace_target` succeeded deletes the temporary file (best effort). One thread at a time.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Buffered: bytes reach the file when the buffer fills, at `flush` and at `flush_to_disk`.
  [[nodiscard]] virtual WinResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Writes out the buffer: the bytes reach the file, not yet forced to disk.
  [[nodiscard]] virtual WinResult<void> flush() = 0;
  // Writes out the buffer, forces the file to disk (FlushFileBuffers) and closes it.
  [[nodiscard]] virtual WinResult<void> flush_to_disk() = 0;
  // MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), after
  // `flush_to_disk`; the target is left as it was on failure.
  [[nodiscard]] virtual WinResult<void> replace_target() = 0;
};

// Which file an open handle is (GetFileInformationByHandle): a file put in another's place has
// another index.
struct FileIdentity {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
struct FileTail {
  FileIdentity identity;
  std::vector<std::uint8_t> bytes;
};

// An entry opened as itself (CreateFileW with read access, FILE_FLAG_OPEN_REPARSE_POINT and
// FILE_FLAG_BACKUP_SEMANTICS): a link or junction is opened, never its target; or a folder opened
// to work in (FileSystem::open_folder). A folder's handle pins it: its children are opened,
// created, moved and deleted through the handle (NtCreateFile and FileRenameInformation relative
// to it), so no name on the way can be swapped for a link while the handle is open, and what the
// handle tells of the folder stays true of the folder the work lands in. One thread at a time.
struct EntryAttributes {
  bool directory = false;
  bool reparse_point = false;  // a link or junction, whatever it points to
};
struct EntryListing {
  std::string name;
  EntryAttributes attributes;
};
class EntryHandle {
 public:
  virtual ~EntryHandle() = default;
  // GetFileInformationByHandle's attributes.
  [[nodiscard]] virtual WinResult<EntryAttributes> attributes() = 0;
  // The entries of this folder (never "." or ".."), in no particular order, each with the
  // attributes the listing gives (FindFirstFileW/FindNextFileW); 267 for a file.
  [[nodiscard]] virtual WinResult<std::vector<EntryListing>> list() = 0;
  // A child of this folder, opened as itself; 2 when missing, 87 for a name that is not a plain
  // file name.
  [[nodiscard]] virtual WinResult<std::unique_ptr<EntryHandle>> open_child(std::string_view name) = 0;
  // DeleteFileW of a file (or a link) in this folder; 32 when another program holds it open.
  [[nodiscard]] virtual WinResult<void> delete_child(std::string_view name) = 0;
  // Which file this entry is (GetFileInformationByHandle): volume serial and file index; `size`
  // is the file's size (0 for a folder).
  [[nodiscard]] virtual WinResult<FileIdentity> identity() = 0;
  // Where the entry lies (GetFinalPathNameByHandleW): every link on the way resolved, each name in
  // the case it has on disk, in the extended-length form "\\?\C:\Users\me\Desktop"; for a link
  // opened as itself, the link's own place.
  [[nodiscard]] virtual WinResult<WinPath> final_path() = 0;
  // Where this entry, a link opened as itself, points (FSCTL_GET_REPARSE_POINT through the
  // handle): a relative target is taken from the link's folder; 4390 for an entry that is not a
  // link.
  [[nodiscard]] virtual WinResult<WinPath> read_link() = 0;
  // The entry of this folder that a path's last name `name` names: the dots and spaces that end
  // it dropped unless the folder was opened by a verbatim path, then the existing entry whose
  // name matches ignoring case or whose short name it is (FindFirstFileW of the name in this
  // folder gives its name), else `name` so trimmed (a name to be made). 87 for a name that is not
  // a plain file name, 123 for one that cannot be a Windows name.
  [[nodiscard]] virtual WinResult<std::string> entry_name(std::string_view name) = 0;
  // A file of this folder written as a replacement (ReplacementFile): `temp_name` is created new
  // relative to this handle (NtCreateFile, FILE_CREATE, FILE_OPEN_REPARSE_POINT: 80 when anything
  // of that name exists, a link included), and `replace_target` moves it over `name` relative to
  // the same handle (FileRenameInformation with ReplaceIfExists and this folder as root
  // directory): a link at `name` is replaced itself, never followed. Both names are taken as
  // `entry_name` takes them. 87 when either is not a plain file name or both name the same
  // entry, 123 when one cannot be a Windows name, 5 on a read-only drive.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ReplacementFile>> create_replacement(std::string_view name,
                                                                                       std::string_view temp_name,
                                                                                       std::size_t buffer_bytes) = 0;
};

// An exclusively opened file; the lock lasts as long as this object.

// A file made by `FileSystem::create_new`: `write` writes the whole span, `flush` forces what was
// written to the disk (FlushFileBuffers) and `close` closes the handle (CloseHandle), reporting
// what the system reports then. Deleting the object closes the handle if `close` was not called;
// the file stays. One thread at a time.
class NewFile : public FileWriter {
 public:
  [[nodiscard]] virtual WinResult<void> close() = 0;
};

class LockFile {
 public:
  virtual ~LockFile() = default;
  [[nodiscard]] virtual const WinPath& path() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> read_file(const WinPath& path) = 0;
  // Creates the file or truncates it (CREATE_ALWAYS); the folder must exist.
  [[nodiscard]] virtual WinResult<void> write_file(const WinPath& path, std::span<const std::uint8_t> bytes) = 0;
  // Appends, creating the file when missing (OPEN_ALWAYS + append).
  [[nodiscard]] virtual WinResult<void> append_file(const WinPath& path, std::span<const std::uint8_t> bytes) = 0;
  // Writes a temporary file in the same folder, flushes it and moves it over `path`, so readers
  // see either the old or the new contents, never a part; on failure the temporary file is
  // removed and `path` is left as it was. The temporary file gets a fresh name of its own unless
  // `temp_name` names it (a file name in the folder of `path`, not `path`'s own): that file is
  // created or truncated, so one left behind by a writer that was cut short is taken over by the
  // next write instead of staying for ever. A `temp_name` that is not a plain file name gives 87.
  [[nodiscard]] virtual WinResult<void> replace_file(const WinPath& path, std::span<const std::uint8_t> bytes,
                                                     std::string_view temp_name = {}) = 0;
  // Creates a file that must not exist yet: CreateFileW(GENERIC_WRITE, sharing read, write and
  // delete, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT), the handle not inherited. 80 when anything
  // of that name exists (a link too, which is never followed, even when it dangles), 3 when the
  // folder is missing, 5 on a read-only drive or a denied folder.
  [[nodiscard]] virtual WinResult<std::unique_ptr<NewFile>> create_new(const WinPath& path) = 0;
  // 183 when it exists, 3 when its parent is missing.
  [[nodiscard]] virtual WinResult<void> create_directory(const WinPath& path) = 0;
  // Creates every missing folder on the way; an existing folder is success.
  [[nodiscard]] virtual WinResult<void> create_directories(const WinPath& path) = 0;
  // A file (5 for a folder).
  [[nodiscard]] virtual WinResult<void> remove_file(const WinPath& path) = 0;
  // An empty folder (145 when not empty, 267 for a file).
  [[nodiscard]] virtual WinResult<void> remove_directory(const WinPath& path) = 0;
  // A file, or a folder with everything below it; 2/3 when missing.
  [[nodiscard]] virtual WinResult<void> remove_all(const WinPath& path) = 0;
  // MoveFileEx: without `replace_existing` an existing target gives 183.
  [[nodiscard]] virtual WinResult<void> rename(const WinPath& from, const WinPath& to, bool replace_existing) = 0;
  // The way round an access-denied `rename` or `remove_file`: the entry is opened as itself with
  // DELETE access (sharing read, write and delete, OPEN_EXISTING, backup semantics, the reparse
  // point not followed) and renamed or deleted through that handle with POSIX semantics
  // (SetFileInformationByHandle: FileRenameInfoEx with REPLACE_IF_EXISTS | POSIX_SEMANTICS and the
  // target's full path; FileDispositionInfoEx with DELETE | POSIX_SEMANTICS |
  // IGNORE_READONLY_ATTRIBUTE, so a read-only file goes too). The open's error when it fails
  // (2/3 when missing, 5, 32); the rename gives 145 when the target is a folder that is not empty.
  [[nodiscard]] virtual WinResult<void> rename_by_handle(const WinPath& from, const WinPath& to) = 0;
  [[nodiscard]] virtual WinResult<void> delete_by_handle(const WinPath& path) = 0;
  // Entries in the order NTFS lists them (names compared upper-cased, as its collation does);
  // `is_directory` follows links. 3 when the folder is missing, 267 for a file.
  [[nodiscard]] virtual WinResult<std::vector<DirectoryEntry>> list_directory(const WinPath& path) = 0;
  [[nodiscard]] virtual WinResult<FileMetadata> metadata(const WinPath& path) = 0;
  [[nodiscard]] virtual bool exists(const WinPath& path) = 0;
  // The entry's own attributes (GetFileAttributesExW): a link at the end is not followed, and is
  // reported as a reparse point (with `directory` when it is a link to a folder).
  [[nodiscard]] virtual WinResult<EntryAttributes> attributes(const WinPath& path) = 0;
  // Where the link at `path` points (FSCTL_GET_REPARSE_POINT of the entry opened as itself): the
  // link is read, never followed, so a link whose target is missing answers too. A relative
  // target is taken from the link's folder; the answer is an absolute path. 4390 when the entry
  // is not a link, 2 or 3 when it is missing.
  [[nodiscard]] virtual WinResult<WinPath> read_link(const WinPath& path) = 0;
  // GetFinalPathNameByHandleW of the opened path: links, "." and ".." resolved, each name in the
  // case it has on disk, in the extended-length form "\\?\C:\Games\Foo".
  [[nodiscard]] virtual WinResult<WinPath> canonicalize(const WinPath& path) = 0;
  // Opens the path for attributes only (no read or write access, sharing read, write and delete,
  // backup semantics so folders open too) and closes it again: 2 or 3 when it is missing, 5, 32
  // (held exclusively elsewhere) or 21 (drive not ready) when it is there but cannot be opened.
  [[nodiscard]] virtual WinResult<void> open_for_attributes(const WinPath& path) = 0;
  // The entry at `path` opened as itself (see EntryHandle); a link at the end is not followed.
  [[nodiscard]] virtual WinResult<std::unique_ptr<EntryHandle>> open_entry(const WinPath& path) = 0;
  // The folder at `path` opened to work in (CreateFileW with list, add-file and traverse access,
  // sharing read, write and delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS): links on the way
  // and at its end are followed, and the handle then is the folder they led to, whatever becomes
  // of those names. 2/3 when it is missing, 267 when it is not a folder.
  [[nodiscard]] virtual WinResult<std::unique_ptr<EntryHandle>> open_folder(const WinPath& path) = 0;
  // The full path of `path` (GetFullPathNameW): a relative form completed from the current folder
  // (see above); an absolute path as it is.
  [[nodiscard]] virtual WinPath full_path(const WinPath& path) = 0;
  // Opens (creating when missing) a file with no sharing: a second open anywhere gives 32.
  [[nodiscard]] virtual WinResult<std::unique_ptr<LockFile>> open_lock_file(const WinPath& path) = 0;
  // Bounded reads and buffered replacement ------------------------------------------------------
  // Opens `path` for reading (sharing read, write and delete), takes its size from the open
  // handle and reads at most `max_bytes` bytes (nothing when the size is above `max_bytes`), so a
  // file that grew after the open is still read no further than the bound. 2 when the file is
  // missing, 3 when its folder is: not-found stays distinct from every other failure.
  [[nodiscard]] virtual WinResult<BoundedRead> read_file_bounded(const WinPath& path, std::uint64_t max_bytes) = 0;
  // Opens `path` for reading (sharing read, write and delete) and returns what
  // GetFileInformationByHandle tells of it: volume serial, file index and size. 2 / 3 as above.
  [[nodiscard]] virtual WinResult<FileIdentity> file_identity(const WinPath& path) = 0;
  // Opens it the same way and reads its identity, then everything from `offset` to its end (an
  // offset past the end reads nothing).
  [[nodiscard]] virtual WinResult<FileTail> read_file_from(const WinPath& path, std::uint64_t offset) = 0;
  // Creates (or truncates) `temp_name`, a plain file name in the folder of `target`, for writing
  // through a buffer of `buffer_bytes`. 87 when `temp_name` is not a plain file name or is the
  // target's own name.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ReplacementFile>> create_replacement(const WinPath& target,
                                                                                       std::string_view temp_name,
                                                                                       std::size_t buffer_bytes) = 0;

  // This machine's path for `path`, for libraries that open files themselves (SQLite, the log
  // writer). Only program set-up code should need it.
  [[nodiscard]] virtual WinResult<std::filesystem::path> native_path(const WinPath& path) = 0;

  // Text conveniences over the byte calls.
  [[nodiscard]] WinResult<std::string> read_text(const WinPath& path);
  [[nodiscard]] WinResult<void> write_text(const WinPath& path, std::string_view text);
  [[nodiscard]] WinResult<void> replace_text(const WinPath& path, std::string_view text);
};

}  // namespace vexa::platform
