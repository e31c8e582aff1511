/*
 * Carries out Windows file operations with POSIX calls and reports failures as Windows error
 * codes. Most path operations go through resolve, which looks up faults, maps the path and refuses
 * writes on read-only drives; many that change a file then ask held_open_shared before touching
 * it. Entry handles instead pin an entry with a descriptor and reach children relative to it, so
 * renaming the path later does not redirect them. A replacement file moves through fixed stages:
 * write, flush to disk, rename over the target.
 */
#include "libs/platform/host/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/host_file_streams.h"
#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

std::unexpected<WinError> fail(WinError error) { return std::unexpected(error); }

// NTFS lists a folder in the order of its names' upper-case forms (its collation table); ASCII
// letters are what the folders of this machine hold, other characters compare by code point.
bool ntfs_name_less(std::string_view a, std::string_view b) {
  // Folding upwards matters for the characters between the two cases: '_' (0x5F) sorts after 'X'
  // (0x58), while folding to lower case would put it before 'x' (0x78). The unsigned values keep
  // bytes from 0x80 up behind ASCII.
  const auto up = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : static_cast<unsigned char>(c);
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = up(a[i]);
    const auto y = up(b[i]);
    if (x != y) return x < y;
  }
  // After an equal common part the shorter name comes first, so "ab" precedes "abc". Names that
  // differ only in the case of ASCII letters count as equal.
  return a.size() < b.size();
}
std::unexpected<WinError> fail_errno(const std::filesystem::path& path) {
  return std::unexpected(win_error_for_path(errno, path));
}

// Where the entry open as `fd` lies now, as the kernel names it (every link resolved); nothing
// when the kernel cannot name it (an entry removed since it was opened).
std::optional<std::filesystem::path> fd_path(int fd) {
  char name[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), name, sizeof name);
  constexpr std::string_view kGone = " (deleted)";
  // readlink adds no terminator and cuts a long result silently, so a result that fills the buffer
  // is rejected as possibly cut. Objects without a path, such as pipes, read as "pipe:[...]" and
  // fail the test for a leading slash.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name || name[0] != '/') return std::nullopt;
  const std::string_view named(name, static_cast<std::size_t>(n));
  // The kernel adds this suffix to the name of a removed entry. real_path then falls back to
  // realpath, which looks the path up afresh.
  if (named.ends_with(kGone)) return std::nullopt;
  return std::filesystem::path(named);
}

// The path with every link on its way followed, as realpath gives it; the kernel names the file
// once it is open, which spares realpath's look-up of every component in turn.
WinResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // O_PATH only locates the entry: it needs no read permission on the file and neither opens a
  // device nor waits on a FIFO.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return fail_errno(path);
  if (auto named = fd_path(fd.get())) return std::move(*named);
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return fail_errno(path);
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

// Device and inode together identify the file across renames; the size is only what it was at the
// moment of the stat.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint32_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size)};
}

// Continues after short writes and interruptions until the span is used up. When it fails, a
// leading part of the bytes may already be in the file, so callers that need all or nothing write
// to a temporary file and discard it.
WinResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(win_error_from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Owning this object is owning the lock. Destroying it gives up the lock but leaves the file on
// disk.
class HostLockFile final : public LockFile {
 public:
  HostLockFile(WinPath path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  const WinPath& path() const override { return path_; }

 private:
  WinPath path_;
  UniqueFd fd_;  // the flock lives as long as this descriptor
};

// One component with no separator, drive colon, NUL or dot-only name, so it stays in its folder.
bool is_plain_file_name(std::string_view name) {
  // The explicit length 4 keeps the NUL in the set: a view made from the bare literal would end
  // before it. A name with an embedded NUL would then pass and be cut short by the later c_str()
  // calls.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::string random_suffix() {
  // One generator for each thread needs no locking. The mask keeps 48 bits, which are exactly 12
  // hex digits, so 0xab gives "0000000000ab". Uniqueness is not promised; the caller opens with
  // O_EXCL to catch a collision.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

// The temporary file of a replacement (FileSystem::create_replacement and
// EntryHandle::create_replacement): made, moved and removed by name relative to its folder's
// descriptor, so the move lands in the folder the file was made in whatever became of the
// folder's path since.
class HostReplacementFile final : public ReplacementFile {
 public:
  HostReplacementFile(UniqueFd fd, UniqueFd folder, std::string temp_name, std::string target_name, FaultTable faults,
                      std::size_t buffer_bytes)
      : fd_(std::move(fd)),
        folder_(std::move(folder)),
        temp_name_(std::move(temp_name)),
        target_name_(std::move(target_name)),
        faults_(std::move(faults)),
        capacity_(std::max<std::size_t>(buffer_bytes, 1)) {
    // The capacity is at least 1: with 0, write would take no bytes in a turn and loop without
    // end.
    buffer_.reserve(capacity_);
  }
  // Dropping the object before a successful replace_target removes the temporary file, so an
  // abandoned or failed replacement leaves the target as it was.
  ~HostReplacementFile() override {
    fd_ = UniqueFd();
    if (!replaced_) ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  }

  WinResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    while (!bytes.empty()) {
      // Example with a capacity of 8 and 6 bytes buffered: a write of 5 takes 2, drains the full
      // 8, then keeps the other 3 in the buffer. Bytes therefore reach the kernel in the order
      // they were given, in blocks of the capacity until a flush.
      const std::size_t n = std::min(bytes.size(), capacity_ - buffer_.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (buffer_.size() == capacity_)
        if (auto r = drain(); !r) return r;
    }
    return {};
  }

  WinResult<void> flush() override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    // This hands the buffered bytes to the kernel only; they may still be lost if the machine
    // stops. flush_to_disk is the step that syncs them.
    return drain();
  }

  // Ends the writing stage: drain, sync, close, and only then set the flag that replace_target
  // asks for. Syncing before the rename keeps a crash from leaving the target's name on a file
  // whose contents had not reached the disk. Afterwards write, flush and a second call here answer
  // kInvalidHandle.
  WinResult<void> flush_to_disk() override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    if (auto r = drain(); !r) return r;
    if (auto fault = faults_.take("file", "replace_sync")) return fail(*fault);
    if (::fsync(fd_.get()) != 0) return fail(win_error_from_errno(errno));
    // The descriptor is released first so that the destructor does not close the same number
    // again, and close is called directly because it can report a late write error.
    if (::close(fd_.release()) != 0) return fail(win_error_from_errno(errno));
    flushed_ = true;
    return {};
  }

  WinResult<void> replace_target() override {
    // Refused before flush_to_disk has succeeded and after the move is done. A failed rename
    // changes neither flag, so the call may be repeated, and the destructor still removes the
    // temporary file.
    if (!flushed_ || replaced_) return fail(WinError{win::kInvalidHandle});
    if (auto fault = faults_.take("file", "replace_rename")) return fail(*fault);
    // A link at the target's name is replaced itself: rename never follows the name it replaces.
    if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), target_name_.c_str()) != 0)
      return fail(errno == ENOENT ? WinError{win::kPathNotFound} : win_error_from_errno(errno));
    // Write-through: the folder entry of the move reaches the disk before the call returns.
    if (UniqueFd synced(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); synced.valid())
      (void)::fsync(synced.get());
    // The move has taken effect even when the folder could not be synced, so the call succeeds.
    // From here the destructor must leave the temporary name alone, since it no longer belongs to
    // this object.
    replaced_ = true;
    return {};
  }

 private:
  WinResult<void> drain() {
    // With nothing buffered the fault table is not asked, so a "replace_write" fault waits for a
    // drain that has bytes to write.
    if (buffer_.empty()) return {};
    if (auto fault = faults_.take("file", "replace_write")) return fail(*fault);
    auto written = write_all(fd_.get(), buffer_);
    buffer_.clear();
    return written;
  }

  UniqueFd fd_;
  UniqueFd folder_;  // O_PATH descriptor of the folder both names are in
  std::string temp_name_;
  std::string target_name_;
  FaultTable faults_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  // The two flags mark the stages: both false while writing, flushed_ alone when the file is ready
  // to move, both true once it is in place.
  bool flushed_ = false;
  bool replaced_ = false;
};

// A file of create_new: written and synced through its own descriptor.
class HostNewFile final : public NewFile {
 public:
  // Unlike a replacement, the file has its final name from the start, and nothing here removes it
  // when the object is dropped half written.
  HostNewFile(UniqueFd fd, FaultTable faults, std::string qualifier)
      : fd_(std::move(fd)), faults_(std::move(faults)), qualifier_(std::move(qualifier)) {}

  WinResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    if (auto fault = faults_.take("file", "new_write", qualifier_)) return fail(*fault);
    return write_all(fd_.get(), bytes);
  }
  WinResult<void> flush() override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    if (auto fault = faults_.take("file", "flush", qualifier_)) return fail(*fault);
    if (::fsync(fd_.get()) != 0) return fail(win_error_from_errno(errno));
    return {};
  }
  WinResult<void> close() override {
    if (!fd_.valid()) return fail(WinError{win::kInvalidHandle});
    // The descriptor is given up before the fault look-up, so each way out closes it exactly once.
    // An injected fault still closes the file, and later calls on the object answer
    // kInvalidHandle.
    const int fd = fd_.release();
    if (auto fault = faults_.take("file", "close", qualifier_)) {
      ::close(fd);
      return fail(*fault);
    }
    if (::close(fd) != 0) return fail(win_error_from_errno(errno));
    return {};
  }

 private:
  UniqueFd fd_;
  FaultTable faults_;
  std::string qualifier_;
};

// A file opened to read, with what fstat says of it; a folder is refused as Windows does.
struct FileToRead {
  UniqueFd fd;
  struct stat st {};
};
// The status is taken from the open descriptor, not from the path, so type and size belong to the
// very file that will be read even if the name is moved meanwhile.
WinResult<FileToRead> open_file_to_read(const std::filesystem::path& host) {
  FileToRead file{UniqueFd(::open(host.c_str(), O_RDONLY | O_CLOEXEC))};
  if (!file.fd.valid()) return fail_errno(host);
  if (::fstat(file.fd.get(), &file.st) != 0) return fail(win_error_from_errno(errno));
  // POSIX lets a folder be opened with O_RDONLY and fails only at the read, so the refusal has to
  // be made here.
  if (S_ISDIR(file.st.st_mode)) return fail(WinError{win::kAccessDenied});
  return file;
}

// Appends what is left of the file to `bytes`.
WinResult<void> read_to_end(int fd, std::vector<std::uint8_t>& bytes) {
  // The end is found by a read that returns 0, not by the size from fstat. A file that grows
  // during the read is therefore taken up to its new end.
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(win_error_from_errno(errno));
    }
    if (n == 0) return {};
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

}  // namespace

FileTime filetime_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  // A tick is 100 ns, so one second is 10,000,000 ticks: 1 s and 250 ns give 10,000,002, the rest
  // being cut off. Times before 1970 have negative seconds and come out below
  // kUnixEpochAsFileTime.
  const std::int64_t ticks = seconds * 10'000'000 + nanoseconds / 100;
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochAsFileTime) + ticks);
}

HostFileSystem::HostFileSystem(std::filesystem::path root) : drives_(root), accounts_(root), faults_(root) {}

// This only maps the path. It looks up no fault and does not refuse a read-only drive; it hands
// back the flag, so a caller that goes on to write must check it, as rename_by_handle does for its
// target.
WinResult<HostLocation> HostFileSystem::locate(const WinPath& path) const {
  if (path.is_absolute()) return drives_.to_host(path);
  // An empty path names nothing (CreateFileW("") fails so), not the current folder.
  if (path.empty()) return fail(WinError{win::kPathNotFound});
  return drives_.to_host(path.full_path(drives_.current_folder()));
}

WinResult<std::filesystem::path> HostFileSystem::resolve(const WinPath& path, bool for_write,
                                                         std::string_view fault_op) const {
  // The fault look-up comes before the mapping, so a fault can be set for a path that maps to
  // nothing. It is qualified by the path as the caller gave it: a relative path is not completed
  // first.
  if (auto fault = faults_.take("file", fault_op, ascii_lower(path.text()))) return fail(*fault);
  auto location = locate(path);
  if (!location) return fail(location.error());
  if (for_write && location->read_only) return fail(WinError{win::kAccessDenied});
  return std::move(location->path);
}

WinResult<std::vector<std::uint8_t>> HostFileSystem::read_file(const WinPath& path) {
  auto host = resolve(path, false, "read");
  if (!host) return fail(host.error());
  auto file = open_file_to_read(*host);
  if (!file) return fail(file.error());
  std::vector<std::uint8_t> bytes;
  // The size is only a hint that saves reallocations. Files under /proc, for instance, report 0
  // and are still read to their end.
  bytes.reserve(static_cast<std::size_t>(file->st.st_size));
  if (auto read = read_to_end(file->fd.get(), bytes); !read) return fail(read.error());
  return bytes;
}

WinResult<void> HostFileSystem::write_with_flags(const WinPath& path, std::span<const std::uint8_t> bytes, int flags) {
  auto host = resolve(path, true, "write");
  if (!host) return fail(host.error());
  // Asked before the open, since O_TRUNC in the flags would empty the file at once.
  if (held_open_shared(*host)) return fail(WinError{win::kSharingViolation});
  UniqueFd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
  if (!fd.valid()) return fail_errno(*host);
  return write_all(fd.get(), bytes);
}

WinResult<void> HostFileSystem::write_file(const WinPath& path, std::span<const std::uint8_t> bytes) {
  return write_with_flags(path, bytes, O_TRUNC);
}

WinResult<void> HostFileSystem::append_file(const WinPath& path, std::span<const std::uint8_t> bytes) {
  // O_APPEND moves to the current end at each write, so programs that append to one file do not
  // overwrite each other's bytes.
  return write_with_flags(path, bytes, O_APPEND);
}

// The new contents are written beside the target, synced and renamed over it, so someone opening
// the target finds the old contents or the new, not a mixture. An empty temp_name asks for a
// random one; a given name is reused from call to call.
WinResult<void> HostFileSystem::replace_file(const WinPath& path, std::span<const std::uint8_t> bytes,
                                             std::string_view temp_name) {
  auto host = resolve(path, true, "replace");
  if (!host) return fail(host.error());
  struct stat st {};
  // stat follows links, so a link to a folder is refused like the folder itself. A target that
  // does not exist yet makes stat fail, and the replacement goes ahead.
  if (::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(WinError{win::kAccessDenied});
  if (held_open_shared(*host)) return fail(WinError{win::kSharingViolation});
  std::filesystem::path temp;
  UniqueFd fd;
  if (temp_name.empty()) {
    // For "report.txt" this gives a name like ".report.txt.0123456789ab.tmp". It lies in the
    // target's folder because rename cannot move a file to another file system.
    temp = host->parent_path() / fmt::format(".{}.{}.tmp", host->filename().string(), random_suffix());
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // A fresh name that could not be created is nobody's file to remove.
    if (!fd.valid()) return fail_errno(temp);
  } else {
    const auto folder = path.parent();
    // The comparison ignores case because "A.TXT" and "a.txt" are one file to Windows. Were the
    // temporary file the target itself, O_TRUNC would destroy the old contents before the new ones
    // were complete.
    if (!is_plain_file_name(temp_name) || iequals(temp_name, path.file_name()) || !folder)
      return fail(WinError{win::kInvalidParameter});
    auto location = locate(folder->join(temp_name));
    if (!location) return fail(location.error());
    temp = std::move(location->path);
    // Created or truncated: a leftover of an earlier write is overwritten, never in the way.
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      // The error is built before the unlink, which may change errno.
      auto opened = fail_errno(temp);
      ::unlink(temp.c_str());
      return opened;
    }
  }
  // The steps are chained through this result: the first failure skips the rest, including the
  // rename, and leads to the unlink at the end. After a successful rename the temporary name is
  // gone and nothing is left to remove.
  WinResult<void> written;
  if (auto fault = faults_.take("file", "replace_write")) written = fail(*fault);
  if (written) written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(win_error_from_errno(errno));
  fd = UniqueFd();
  if (written) {
    if (auto fault = faults_.take("file", "replace_rename")) {
      written = fail(*fault);
    } else if (::rename(temp.c_str(), host->c_str()) != 0) {
      written = fail_errno(*host);
    }
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

WinResult<void> HostFileSystem::create_directory(const WinPath& path) {
  auto host = resolve(path, true, "create_directory");
  if (!host) return fail(host.error());
  if (::mkdir(host->c_str(), 0755) != 0) {
    // For mkdir, ENOENT means that a folder above the new one is missing, which Windows reports as
    // a path not found, not as a file not found.
    if (errno == ENOENT || errno == ENOTDIR) return fail(WinError{win::kPathNotFound});
    return fail(win_error_from_errno(errno));
  }
  return {};
}

WinResult<void> HostFileSystem::create_directories(const WinPath& path) {
  auto host = resolve(path, true, "create_directory");
  if (!host) return fail(host.error());
  // Walk up to the first existing folder, then create downwards.
  std::vector<std::filesystem::path> missing;
  // With only r/a in place, a request for r/a/b/c collects r/a/b/c and then r/a/b; the reverse
  // walk below makes r/a/b first.
  for (auto cur = *host; !cur.empty(); cur = cur.parent_path()) {
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) {
      // With nothing collected yet, the requested path itself is taken by a file. Otherwise a file
      // stands where a parent folder is needed, so the path cannot exist.
      if (!S_ISDIR(st.st_mode)) return fail(WinError{missing.empty() ? win::kAlreadyExists : win::kPathNotFound});
      break;
    }
    missing.push_back(cur);
    // The parent of the root is the root itself, so the walk would not end without this test.
    if (cur == cur.parent_path()) break;
  }
  // EEXIST is accepted because another program may make the same folder between the look above and
  // this call.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return fail(win_error_from_errno(errno));
  return {};
}

WinResult<std::unique_ptr<NewFile>> HostFileSystem::create_new(const WinPath& path) {
  auto host = resolve(path, true, "create_new");
  if (!host) return fail(host.error());
  // O_EXCL never follows a link at the name, dangling or not: that name is taken as well.
  UniqueFd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    // Only a taken name becomes kFileExists, so a caller can tell a lost race for the name from
    // other failures.
    if (errno == EEXIST) return fail(WinError{win::kFileExists});
    return fail_errno(*host);
  }
  return std::unique_ptr<NewFile>(std::make_unique<HostNewFile>(std::move(fd), faults_, ascii_lower(path.text())));
}

WinResult<void> HostFileSystem::remove_file(const WinPath& path) {
  auto host = resolve(path, true, "remove");
  if (!host) return fail(host.error());
  // Neither this probe nor unlink follows a link, so a link is removed whatever is done with the
  // file it points to.
  if (held_open_shared(*host)) return fail(WinError{win::kSharingViolation});
  if (::unlink(host->c_str()) != 0) return fail_errno(*host);
  return {};
}

WinResult<void> HostFileSystem::remove_directory(const WinPath& path) {
  auto host = resolve(path, true, "remove");
  if (!host) return fail(host.error());
  if (::rmdir(host->c_str()) != 0) {
    // ENOTDIR has two causes: the entry is not a folder, or something above it is not one. If stat
    // finds the entry, it is the first.
    if (errno == ENOTDIR) {
      struct stat st {};
      if (::stat(host->c_str(), &st) == 0) return fail(WinError{win::kDirectory});
    }
    // POSIX lets rmdir report a folder with contents as EEXIST as well as ENOTEMPTY; here it does
    // not mean that a new name is taken.
    if (errno == EEXIST) return fail(WinError{win::kDirNotEmpty});
    return fail_errno(*host);
  }
  return {};
}

WinResult<void> HostFileSystem::remove_all(const WinPath& path) {
  auto host = resolve(path, true, "remove");
  if (!host) return fail(host.error());
  struct stat st {};
  // std::filesystem::remove_all treats a missing path as success with nothing removed, so this
  // look is what reports it. lstat also accepts a dangling link, which is then removed itself.
  if (::lstat(host->c_str(), &st) != 0) return fail_errno(*host);
  if (S_ISREG(st.st_mode) && held_open_shared(*host)) return fail(WinError{win::kSharingViolation});
  std::error_code ec;
  std::filesystem::remove_all(*host, ec);
  if (ec) return fail(win_error_from_errno(ec.value()));
  return {};
}

WinResult<void> HostFileSystem::rename(const WinPath& from, const WinPath& to, bool replace_existing) {
  // Both names pass through resolve under the same operation, so a "rename" fault can be qualified
  // by either path, and both drives must be writable.
  auto source = resolve(from, true, "rename");
  if (!source) return fail(source.error());
  auto target = resolve(to, true, "rename");
  if (!target) return fail(target.error());
  if (held_open_shared(*source) || (replace_existing && held_open_shared(*target)))
    return fail(WinError{win::kSharingViolation});
  // With RENAME_NOREPLACE the kernel refuses a taken target in one step with the move. A separate
  // look beforehand would leave a gap in which the target could appear.
  const unsigned flags = replace_existing ? 0u : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), flags) != 0) {
    // errno is saved because the lstat below can overwrite it. rename gives ENOENT for a missing
    // source and for a missing target folder alike; when the source is still there, the target's
    // folder is the missing one.
    const int error = errno;
    struct stat st {};
    if (::lstat(source->c_str(), &st) != 0) return fail(win_error_for_path(errno, *source));
    if (error == ENOENT) return fail(WinError{win::kPathNotFound});
    return fail(win_error_from_errno(error));
  }
  return {};
}

WinResult<void> HostFileSystem::rename_by_handle(const WinPath& from, const WinPath& to) {
  auto source = resolve(from, true, "rename_handle");
  if (!source) return fail(source.error());
  // The target is mapped by locate, so the "rename_handle" fault is looked up once, for the
  // source. The read-only check that resolve would have made follows by hand.
  auto target = locate(to);
  if (!target) return fail(target.error());
  if (target->read_only) return fail(WinError{win::kAccessDenied});
  // The open with DELETE access: the entry itself, a link not followed.
  UniqueFd opened(::open(source->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) return fail_errno(*source);
  // The target is always probed here, because this move replaces an existing target without being
  // asked to.
  if (held_open_shared(*source) || held_open_shared(target->path)) return fail(WinError{win::kSharingViolation});
  // POSIX semantics: the name is replaced even while the old file is open (with delete sharing).
  if (::rename(source->c_str(), target->path.c_str()) != 0) {
    // Either code means that the target is a folder with contents, which rename does not replace.
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(WinError{win::kDirNotEmpty});
    return fail(errno == EISDIR ? WinError{win::kAccessDenied} : win_error_from_errno(errno));
  }
  return {};
}

WinResult<void> HostFileSystem::delete_by_handle(const WinPath& path) {
  auto host = resolve(path, true, "delete_handle");
  if (!host) return fail(host.error());
  // This open only establishes that the entry can be reached, so a missing one is reported before
  // the lock probe. The deletion itself goes by path.
  UniqueFd opened(::open(host->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) return fail_errno(*host);
  if (held_open_shared(*host)) return fail(WinError{win::kSharingViolation});
  // The read-only attribute is ignored: unlink does not look at the file's own mode.
  if (::unlink(host->c_str()) != 0) {
    // Linux answers EISDIR when unlink is used on a folder; such a folder has to go through
    // remove_directory.
    if (errno == EISDIR) return fail(WinError{win::kAccessDenied});
    return fail_errno(*host);
  }
  return {};
}

WinResult<std::vector<DirectoryEntry>> HostFileSystem::list_directory(const WinPath& path) {
  auto host = resolve(path, false, "list");
  if (!host) return fail(host.error());
  UniqueFd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOTDIR) return fail(WinError{win::kDirectory});
    if (errno == ENOENT) return fail(WinError{win::kPathNotFound});
    return fail(win_error_from_errno(errno));
  }
  // fdopendir takes over the descriptor only when it succeeds. Until then the UniqueFd must keep
  // it, so that a failure closes it; after success it must let go, or closedir and the UniqueFd
  // would both close it.
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(win_error_from_errno(errno));
  const int dir_fd = fd.release();
  std::vector<DirectoryEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry out{std::string(name), false, 0};
    struct stat st {};
    // Links are followed, so a link to a folder is listed as a folder and a link to a file has the
    // file's size. A dangling link fails here and is listed as a file of size 0.
    if (::fstatat(dir_fd, entry->d_name, &st, 0) == 0) {
      out.is_directory = S_ISDIR(st.st_mode);
      out.size = out.is_directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    } else {
      out.is_directory = entry->d_type == DT_DIR;
    }
    entries.push_back(std::move(out));
  }
  ::closedir(dir);
  // readdir returns names in whatever order the file system keeps them, so the order callers see
  // comes from this sort alone.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return ntfs_name_less(a.name, b.name); });
  return entries;
}

WinResult<FileMetadata> HostFileSystem::metadata(const WinPath& path) {
  if (auto fault = faults_.take("file", "metadata", ascii_lower(path.text()))) return fail(*fault);
  // locate is used in place of resolve because the drive's read-only flag is part of the answer,
  // and resolve returns only the path.
  auto location = locate(path);
  if (!location) return fail(location.error());
  // The entry itself first: only a link needs a second look, at what it points to.
  struct stat st {};
  if (::lstat(location->path.c_str(), &st) != 0) return fail_errno(location->path);
  const bool is_link = S_ISLNK(st.st_mode);
  // stat overwrites what lstat found, so whether the entry is a link is noted beforehand. A
  // dangling link is an error here, while attributes still describes it.
  if (is_link && ::stat(location->path.c_str(), &st) != 0) return fail_errno(location->path);
  FileMetadata out;
  out.is_directory = S_ISDIR(st.st_mode);
  out.size = out.is_directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  out.last_write_time = filetime_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Only the owner's write bit counts, whoever is asking: mode 0644 is writable and 0444
  // read-only. On a read-only drive the mode makes no difference.
  out.read_only = location->read_only || (st.st_mode & S_IWUSR) == 0;
  out.owner_sid = accounts_.sid_for_uid(st.st_uid);
  out.is_symbolic_link = is_link;
  return out;
}

WinResult<EntryAttributes> HostFileSystem::attributes(const WinPath& path) {
  auto host = resolve(path, false, "attributes");
  if (!host) return fail(host.error());
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return fail_errno(*host);
  EntryAttributes out{.directory = S_ISDIR(st.st_mode), .reparse_point = S_ISLNK(st.st_mode)};
  if (out.reparse_point) {
    // A link to a folder is a directory symbolic link on Windows: both attributes are set.
    struct stat target {};
    // When the target is missing or cannot be reached, only the reparse point attribute stays set.
    out.directory = ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  return out;
}

WinResult<WinPath> HostFileSystem::read_link(const WinPath& path) {
  auto host = resolve(path, false, "attributes");
  if (!host) return fail(host.error());
  std::vector<char> target(PATH_MAX);
  const ssize_t n = ::readlink(host->c_str(), target.data(), target.size());
  if (n < 0) {
    if (errno == EINVAL) return fail(WinError{win::kNotAReparsePoint});
    return fail_errno(*host);
  }
  // readlink does not say when it cuts the target short, so one that fills the whole buffer is
  // refused.
  if (static_cast<std::size_t>(n) >= target.size()) return fail(WinError{win::kFilenameExcedRange});
  std::filesystem::path pointed(std::string(target.data(), static_cast<std::size_t>(n)));
  // A relative target counts from the folder the link is in: /r/a/l pointing to ../b becomes
  // /r/a/../b. The dots are left for to_windows to deal with.
  if (pointed.is_relative()) pointed = host->parent_path() / pointed;
  return drives_.to_windows(pointed);
}

WinResult<WinPath> HostFileSystem::canonicalize(const WinPath& path) {
  auto host = resolve(path, false, "canonicalize");
  if (!host) return fail(host.error());
  auto resolved = real_path(*host);
  if (!resolved) return fail(resolved.error());
  const WinPath windows = drives_.to_windows(*resolved);
  // The escapes spell the prefix \\?\, so the result is a verbatim path. As real_path opens the
  // entry, the path must exist, and links in it are already followed.
  return WinPath("\\\\?\\" + windows.text());
}

WinResult<void> HostFileSystem::open_for_attributes(const WinPath& path) {
  auto host = resolve(path, false, "open_attributes");
  if (!host) return fail(host.error());
  // O_PATH succeeds without read permission on the file itself. Links are followed, so a dangling
  // link fails.
  UniqueFd fd(::open(host->c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return fail_errno(*host);
  return {};
}

// False covers more than absence: a path that cannot be mapped, a folder that may not be searched
// and a dangling link all give it. No fault is looked up.
bool HostFileSystem::exists(const WinPath& path) {
  auto location = locate(path);
  struct stat st {};
  return location && ::stat(location->path.c_str(), &st) == 0;
}

namespace {

// What an entry handle knows of the path it was opened by: how its children's names are taken
// and what its faults and those of its children are qualified by.
struct EntryNames {
  std::string qualifier;       // the path it was opened by, lower-cased; empty: none
  std::filesystem::path host;  // where that path was mapped, for a file the user chose on Z:
  bool verbatim = false;       // opened by a verbatim path: names are taken as written
  bool linux_drive = false;    // on Z:, whose names are Linux names

  // For a handle with the qualifier "c:\data", the child "A.txt" gets "c:\data\a.txt", while its
  // host path keeps the capital. An empty qualifier stays empty, and the two flags pass on
  // unchanged.
  [[nodiscard]] EntryNames child(std::string_view name) const {
    EntryNames out = *this;
    // Appended piece by piece: g++ 12 at -O3 takes `"\\" + std::string` for an overlapping copy
    // of impossible size (a false -Wrestrict).
    if (!qualifier.empty()) out.qualifier.append(1, '\\').append(ascii_lower(name));
    out.host /= std::string(name);
    return out;
  }
};

// One open entry, held by an O_PATH descriptor. Children are reached with the *at calls relative
// to it, so the handle keeps meaning the same folder when its path is renamed or replaced. The
// tables are taken by value, so it holds no reference to the HostFileSystem that opened it.
class HostEntryHandle final : public EntryHandle {
 public:
  HostEntryHandle(UniqueFd fd, bool read_only, FaultTable faults, DriveTable drives, EntryNames names)
      : fd_(std::move(fd)),
        read_only_(read_only),
        faults_(std::move(faults)),
        drives_(std::move(drives)),
        names_(std::move(names)) {}

  WinResult<EntryAttributes> attributes() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(win_error_from_errno(errno));
    // The mode is that of the entry the descriptor holds. A link opened by open_entry or
    // open_child therefore has the reparse point attribute alone, even when it leads to a folder;
    // the look-up by path sets both.
    return EntryAttributes{.directory = S_ISDIR(st.st_mode), .reparse_point = S_ISLNK(st.st_mode)};
  }

  WinResult<std::vector<EntryListing>> list() override {
    // An O_PATH descriptor cannot be read, so the folder is opened again through it. This also
    // gives each listing its own read position, starting at the first entry.
    UniqueFd dir(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail(errno == ENOTDIR ? WinError{win::kDirectory} : win_error_from_errno(errno));
    DIR* stream = ::fdopendir(dir.get());
    if (stream == nullptr) return fail(win_error_from_errno(errno));
    (void)dir.release();  // the stream owns it now
    std::vector<EntryListing> entries;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The type in the listing spares a stat for each entry. It describes the entry itself, so a
      // link to a folder is marked as a reparse point and not as a directory.
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        // A file system that does not give types in its listing: the entry itself, not followed.
        struct stat st {};
        if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      entries.push_back({std::string(name), {.directory = type == DT_DIR, .reparse_point = type == DT_LNK}});
    }
    ::closedir(stream);
    // A clean-up lists a folder and deletes what it named: while no fault is set at the listing,
    // those deletes skip the look at the fault folder (a fault set meanwhile applies from the
    // folder's next listing, or to a delete beyond the names it gave).
    unchecked_deletes_ = faults_.folder_empty() ? entries.size() : 0;
    return entries;
  }

  WinResult<std::unique_ptr<EntryHandle>> open_child(std::string_view name) override {
    if (!is_plain_file_name(name)) return fail(WinError{win::kInvalidParameter});
    // A link is opened as the link itself, so walking down by child handles does not leave the
    // tree through one.
    UniqueFd child(::openat(fd_.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return fail(win_error_from_errno(errno));
    return std::make_unique<HostEntryHandle>(std::move(child), read_only_, faults_, drives_, names_.child(name));
  }

  WinResult<void> delete_child(std::string_view name) override {
    if (!is_plain_file_name(name)) return fail(WinError{win::kInvalidParameter});
    // The allowance is a count and is not tied to names: after a listing of 3 entries with no
    // fault set, the next 3 valid calls skip the look-up and the fourth makes it. A delete that
    // then fails has used up its share too.
    if (unchecked_deletes_ > 0) {
      --unchecked_deletes_;
    } else if (auto fault = faults_.take("file", "delete", name)) {
      return fail(*fault);
    }
    if (read_only_) return fail(WinError{win::kAccessDenied});
    if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0)
      return fail(errno == EISDIR ? WinError{win::kAccessDenied} : win_error_from_errno(errno));
    return {};
  }

  WinResult<FileIdentity> identity() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(win_error_from_errno(errno));
    FileIdentity out = identity_of(st);
    // The size a file system gives for a folder is its own bookkeeping, so it is not passed on.
    if (S_ISDIR(st.st_mode)) out.size = 0;
    return out;
  }

  WinResult<WinPath> final_path() override {
    // The kernel is asked at each call, so the answer follows renames made since the entry was
    // opened.
    const auto place = fd_path(fd_.get());
    if (!place) return fail(WinError{win::kFileNotFound});
    return WinPath("\\\\?\\" + drives_.to_windows(*place).text());
  }

  WinResult<WinPath> read_link() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(win_error_from_errno(errno));
    if (!S_ISLNK(st.st_mode)) return fail(WinError{win::kNotAReparsePoint});
    std::vector<char> target(PATH_MAX);
    // An empty name reads the link the descriptor is (opened with O_PATH | O_NOFOLLOW).
    const ssize_t n = ::readlinkat(fd_.get(), "", target.data(), target.size());
    if (n < 0) return fail(win_error_from_errno(errno));
    if (static_cast<std::size_t>(n) >= target.size()) return fail(WinError{win::kFilenameExcedRange});
    std::filesystem::path pointed(std::string(target.data(), static_cast<std::size_t>(n)));
    if (pointed.is_relative()) {
      const auto place = fd_path(fd_.get());
      if (!place) return fail(WinError{win::kFileNotFound});
      // The folder is where the link lies now, not where it was when opened, so a link that has
      // been moved resolves from its new place.
      pointed = place->parent_path() / pointed;
    }
    return drives_.to_windows(pointed);
  }

  WinResult<std::string> entry_name(std::string_view name) override {
    if (!is_plain_file_name(name)) return fail(WinError{win::kInvalidParameter});
    // The name is converted under the handle's own naming rules, and only the converted form
    // reaches folder_entry. create_replacement sends both of its names through here.
    auto windows = windows_component(name, names_.verbatim, names_.linux_drive);
    if (!windows) return fail(WinError{win::kInvalidName});
    return folder_entry(fd_.get(), *windows);
  }

  WinResult<std::unique_ptr<ReplacementFile>> create_replacement(std::string_view name, std::string_view temp_name,
                                                                 std::size_t buffer_bytes) override {
    if (auto fault = faults_.take("file", "replace", names_.child(name).qualifier)) return fail(*fault);
    auto target = entry_name(name);
    if (!target) return fail(target.error());
    auto temp = entry_name(temp_name);
    if (!temp) return fail(temp.error());
    std::string target_entry = std::move(*target);
    std::string temp_entry = std::move(*temp);
    // Compared after both look-ups, so two spellings that lead to one entry are caught even where
    // the given names differ.
    if (iequals(target_entry, temp_entry)) return fail(WinError{win::kInvalidParameter});
    // A read-only drive has one exception: a file that user_chose_file accepts may still be
    // replaced. That is why the handle carries the host path along.
    if (read_only_ && !user_chose_file(names_.host / target_entry)) return fail(WinError{win::kAccessDenied});
    // O_EXCL with O_NOFOLLOW: a name that is taken, by a link too (dangling or not), is refused.
    UniqueFd file(::openat(fd_.get(), temp_entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
      if (errno == EEXIST) return fail(WinError{win::kFileExists});
      return fail(errno == ENOENT ? WinError{win::kPathNotFound} : win_error_from_errno(errno));
    }
    // The replacement needs a folder descriptor of its own because it may outlive this handle; its
    // destructor still uses it to remove the temporary file.
    UniqueFd folder(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) {
      // The error is saved before unlinkat can change errno. The file was made just above with
      // O_EXCL, so it is this call's own to remove.
      const WinError error = win_error_from_errno(errno);
      ::unlinkat(fd_.get(), temp_entry.c_str(), 0);
      return fail(error);
    }
    return std::unique_ptr<ReplacementFile>(std::make_unique<HostReplacementFile>(
        std::move(file), std::move(folder), std::move(temp_entry), std::move(target_entry), faults_, buffer_bytes));
  }

 private:
  UniqueFd fd_;
  bool read_only_;  // on a read-only drive
  FaultTable faults_;
  DriveTable drives_;  // to name where the entry lies
  EntryNames names_;
  std::size_t unchecked_deletes_ = 0;  // deletes left that the last listing found no fault for
};

bool is_verbatim(const WinPath& path) {
  using K = WinPath::Kind;
  return path.kind() == K::VerbatimDrive || path.kind() == K::VerbatimUnc || path.kind() == K::Verbatim;
}

}  // namespace

WinResult<std::unique_ptr<EntryHandle>> HostFileSystem::open_entry(const WinPath& path) {
  auto location = locate(path);
  if (!location) return fail(location.error());
  // A link at the end of the path is opened as the link itself, which is what lets the handle's
  // read_link work; open_folder follows it instead.
  UniqueFd fd(::open(location->path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail_errno(location->path);
  // The location's read-only flag is used twice: here as the mark of the drive with Linux names,
  // and below to refuse changes through the handle.
  EntryNames names{ascii_lower(path.text()), location->path, is_verbatim(path), location->read_only};
  return std::make_unique<HostEntryHandle>(std::move(fd), location->read_only, faults_, drives_, std::move(names));
}

WinResult<std::unique_ptr<EntryHandle>> HostFileSystem::open_folder(const WinPath& path) {
  if (auto fault = faults_.take("file", "open_folder", ascii_lower(path.text()))) return fail(*fault);
  auto location = locate(path);
  if (!location) return fail(location.error());
  UniqueFd fd(::open(location->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    // As in remove_directory, a stat that succeeds shows that the last component is the one that
    // is not a folder; otherwise the fault lies higher up.
    if (errno == ENOTDIR) {
      struct stat st {};
      if (::stat(location->path.c_str(), &st) == 0) return fail(WinError{win::kDirectory});
      return fail(WinError{win::kPathNotFound});
    }
    return fail_errno(location->path);
  }
  EntryNames names{ascii_lower(path.text()), location->path, is_verbatim(path), location->read_only};
  return std::make_unique<HostEntryHandle>(std::move(fd), location->read_only, faults_, drives_, std::move(names));
}

WinPath HostFileSystem::full_path(const WinPath& path) {
  // An empty path is returned as it is, so it does not turn into the current folder and a later
  // locate still refuses it.
  if (path.is_absolute() || path.empty()) return path;
  return path.full_path(drives_.current_folder());
}

WinResult<std::unique_ptr<LockFile>> HostFileSystem::open_lock_file(const WinPath& path) {
  auto host = resolve(path, true, "lock");
  if (!host) return fail(host.error());
  // There is no O_TRUNC: the file is opened before the lock is won, and truncating would wipe what
  // the present holder wrote.
  UniqueFd fd(::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail_errno(*host);
  // The lock attempt does not wait, and it conflicts with shared locks as well, so a file open
  // through open_read_shared cannot be locked either.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(WinError{win::kSharingViolation});
    return fail(win_error_from_errno(errno));
  }
  return std::make_unique<HostLockFile>(path, std::move(fd));
}

WinResult<std::filesystem::path> HostFileSystem::native_path(const WinPath& path) {
  auto location = locate(path);
  if (!location) return fail(location.error());
  return std::move(location->path);
}

WinResult<FileIdentity> HostFileSystem::file_identity(const WinPath& path) {
  auto host = resolve(path, false, "read");
  if (!host) return fail(host.error());
  // Non-blocking: a FIFO opened to read would otherwise wait for a writer.
  UniqueFd fd(::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail_errno(*host);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(win_error_from_errno(errno));
  return identity_of(st);
}

WinResult<FileTail> HostFileSystem::read_file_from(const WinPath& path, std::uint64_t offset) {
  auto host = resolve(path, false, "read");
  if (!host) return fail(host.error());
  auto file = open_file_to_read(*host);
  if (!file) return fail(file.error());
  // The size belongs to the moment of opening, so the bytes read can reach beyond it when the file
  // is growing.
  FileTail out{identity_of(file->st), {}};
  // Seeking past the end is allowed and the read then finds nothing: offset 120 in a file of 100
  // bytes gives no bytes and a size of 100, from which the caller can tell that the file is
  // shorter than expected.
  if (::lseek(file->fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(win_error_from_errno(errno));
  if (auto read = read_to_end(file->fd.get(), out.bytes); !read) return fail(read.error());
  return out;
}

WinResult<BoundedRead> HostFileSystem::read_file_bounded(const WinPath& path, std::uint64_t max_bytes) {
  auto host = resolve(path, false, "read");
  if (!host) return fail(host.error());
  auto file = open_file_to_read(*host);
  if (!file) return fail(file.error());
  const int fd = file->fd.get();
  BoundedRead out;
  out.size_at_open = static_cast<std::uint64_t>(file->st.st_size);
  // A file over the bound is not an error: the result has no bytes, and the caller recognises the
  // case by size_at_open being above max_bytes.
  if (out.size_at_open > max_bytes) return out;
  out.bytes.resize(static_cast<std::size_t>(out.size_at_open));
  std::size_t filled = 0;
  // The file may grow or shrink while it is read: read until end of file or the bound. The size
  // taken at open is read in place; only a file that grew since goes through `probe` (a buffer
  // grown past the file's size for the end-of-file read would copy the whole file once).
  std::uint8_t probe[4096];
  // Say 100 bytes at open and 150 by the time of reading. With a bound of 5000, 100 are read in
  // place, 50 through the probe, and a read of 0 ends the loop. With a bound of 120, the probe is
  // offered room for 20 and the loop stops at the bound.
  while (filled < max_bytes) {
    const bool in_place = filled < out.bytes.size();
    const std::size_t room = in_place
                                 ? out.bytes.size() - filled
                                 : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, max_bytes - filled));
    const ssize_t n = ::read(fd, in_place ? out.bytes.data() + filled : probe, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(win_error_from_errno(errno));
    }
    if (n == 0) break;
    if (!in_place) out.bytes.insert(out.bytes.end(), probe, probe + n);
    filled += static_cast<std::size_t>(n);
  }
  // If the file shrank, this cuts off the zeros that the first resize put behind the bytes really
  // read.
  out.bytes.resize(filled);
  return out;
}

WinResult<std::unique_ptr<ReplacementFile>> HostFileSystem::create_replacement(const WinPath& target,
                                                                               std::string_view temp_name,
                                                                               std::size_t buffer_bytes) {
  auto host = resolve(target, true, "replace");
  if (!host) return fail(host.error());
  const auto folder = target.parent();
  if (!is_plain_file_name(temp_name) || iequals(temp_name, target.file_name()) || !folder)
    return fail(WinError{win::kInvalidParameter});
  // The mapping is needed only for the temporary file's name on the host; the open below goes
  // through the folder's descriptor.
  auto location = locate(folder->join(temp_name));
  if (!location) return fail(location.error());
  UniqueFd folder_fd(::open(host->parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid())
    return fail(errno == ENOENT || errno == ENOTDIR ? WinError{win::kPathNotFound} : win_error_from_errno(errno));
  const std::string temp = location->path.filename();
  // Created or truncated: a leftover of an earlier write is overwritten, never in the way.
  UniqueFd fd(::openat(folder_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    // The error is taken before unlinkat, which may set errno anew.
    auto opened = fail(win_error_from_errno(errno));
    ::unlinkat(folder_fd.get(), temp.c_str(), 0);
    return opened;
  }
  return std::make_unique<HostReplacementFile>(std::move(fd), std::move(folder_fd), temp, host->filename().string(),
                                               faults_, buffer_bytes);
}

std::unique_ptr<FileSystem> make_file_system(const std::filesystem::path& root) {
  return std::make_unique<HostFileSystem>(root);
}

}  // namespace vexa::platform::host
