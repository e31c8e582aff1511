#pragma once
// FileSystem on this machine: Windows paths mapped through the drive table (drive_table.h) and
// served by Linux calls, which run with the calling thread's file-system uid, so a thread that
// acts as a pipe client (host_impersonation.h) opens and creates files as that client.
// Fault names: file.{read,write,replace,create_directory,remove,rename,list,metadata,lock,
// attributes,canonicalize,open_attributes}, each also for one path: the qualifier is the path's
// normalised text with ASCII letters lower-cased ("file.list.c:\games\x"), which is how a test
// denies one folder (5) or makes a drive not ready (21) while running as root; and
// inside a replace, after its temporary file was opened: file.replace_write (writing and flushing
// it) and file.replace_rename (moving it over the target). A replacement file
// (create_replacement) takes file.replace when it is created, file.replace_write in each write of
// its buffer and in its flush, file.replace_sync when it is forced to disk, and
// file.replace_rename when it is moved; file.read serves read_file_bounded, file_identity and
// read_file_from. A new file (create_new) takes file.create_new when it is created and
// file.new_write, file.flush and file.close in its calls; rename_by_handle and delete_by_handle
// take file.rename_handle and file.delete_handle (each also qualified by the source's path).
// open_folder takes file.open_folder; a replacement made through a folder handle takes
// file.replace qualified by the folder's path as opened joined with the target's name
// ("file.replace.c:\users\me\desktop\out.bin"), and then file.replace_write, _sync and _rename.

#include <filesystem>
#include <memory>

#include "libs/platform/file_system.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"

namespace vexa::platform::host {

class HostFileSystem final : public FileSystem {
 public:
  explicit HostFileSystem(std::filesystem::path root);

  WinResult<std::vector<std::uint8_t>> read_file(const WinPath& path) override;
  WinResult<void> write_file(const WinPath& path, std::span<const std::uint8_t> bytes) override;
  WinResult<void> append_file(const WinPath& path, std::span<const std::uint8_t> bytes) override;
  WinResult<void> replace_file(const WinPath& path, std::span<const std::uint8_t> bytes,
                               std::string_view temp_name = {}) override;
  WinResult<std::unique_ptr<NewFile>> create_new(const WinPath& path) override;
  WinResult<void> create_directory(const WinPath& path) override;
  WinResult<void> create_directories(const WinPath& path) override;
  WinResult<void> remove_file(const WinPath& path) override;
  WinResult<void> remove_directory(const WinPath& path) override;
  WinResult<void> remove_all(const WinPath& path) override;
  WinResult<void> rename(const WinPath& from, const WinPath& to, bool replace_existing) override;
  WinResult<void> rename_by_handle(const WinPath& from, const WinPath& to) override;
  WinResult<void> delete_by_handle(const WinPath& path) override;
  WinResult<std::vector<DirectoryEntry>> list_directory(const WinPath& path) override;
  WinResult<FileMetadata> metadata(const WinPath& path) override;
  bool exists(const WinPath& path) override;
  WinResult<EntryAttributes> attributes(const WinPath& path) override;
  WinResult<WinPath> read_link(const WinPath& path) override;
  WinResult<WinPath> canonicalize(const WinPath& path) override;
  WinResult<void> open_for_attributes(const WinPath& path) override;
  WinResult<std::unique_ptr<LockFile>> open_lock_file(const WinPath& path) override;
  // Links are the host's reparse points. A file in use elsewhere is the fault "file.delete" with
  // the file's name as qualifier.
  WinResult<std::unique_ptr<EntryHandle>> open_entry(const WinPath& path) override;
  WinResult<std::unique_ptr<EntryHandle>> open_folder(const WinPath& path) override;
  WinPath full_path(const WinPath& path) override;
  WinResult<std::filesystem::path> native_path(const WinPath& path) override;
  WinResult<BoundedRead> read_file_bounded(const WinPath& path, std::uint64_t max_bytes) override;
  WinResult<FileIdentity> file_identity(const WinPath& path) override;
  WinResult<FileTail> read_file_from(const WinPath& path, std::uint64_t offset) override;
  WinResult<std::unique_ptr<ReplacementFile>> create_replacement(const WinPath& target, std::string_view temp_name,
                                                                 std::size_t buffer_bytes) override;

  [[nodiscard]] const DriveTable& drives() const { return drives_; }

 private:
  // Where `path` lies on this machine, a relative form taken from the current folder.
  [[nodiscard]] WinResult<HostLocation> locate(const WinPath& path) const;
  // The host path of `path`; with `for_write`, a path on the read-only Linux drive gives 5.
  [[nodiscard]] WinResult<std::filesystem::path> resolve(const WinPath& path, bool for_write,
                                                         std::string_view fault_op) const;
  WinResult<void> write_with_flags(const WinPath& path, std::span<const std::uint8_t> bytes, int flags);

  DriveTable drives_;
  Accounts accounts_;
  FaultTable faults_;
};

[[nodiscard]] std::unique_ptr<FileSystem> make_file_system(const std::filesystem::path& root);

// FILETIME of a Linux time stamp.
[[nodiscard]] FileTime filetime_from_unix(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace vexa::platform::host
