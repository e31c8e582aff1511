/*
 * Opens files for chunked reading and writing, and tells whether another open of a file holds a
 * conflicting flock. A Windows path is first offered to the fault table, then mapped by the drive
 * table, then opened; the stream object takes over the descriptor and repeats the fault look-up on
 * its own calls. A reader keeps a shared lock for as long as it lives, and held_open_shared
 * detects it by trying for an exclusive one; create_file depends on that probe and takes no lock
 * itself.
 */
#include "libs/platform/host/host_file_streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {
namespace {

std::unexpected<WinError> fail(WinError e) { return std::unexpected(e); }

class HostFileWriter final : public FileWriter {
 public:
  HostFileWriter(UniqueFd fd, FaultTable faults, std::string qualifier)
      : fd_(std::move(fd)), faults_(std::move(faults)), qualifier_(std::move(qualifier)) {}
  WinResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (auto f = faults_.take("file", "stream_write", qualifier_)) return fail(*f);
    // The kernel may accept only part: of 10 bytes with 6 written, the next turn sends the
    // remaining 4. An interrupted call sends the same span again.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(win_error_from_errno(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  WinResult<void> flush() override {
    if (auto f = faults_.take("file", "flush", qualifier_)) return fail(*f);
    if (::fsync(fd_.get()) != 0) return fail(win_error_from_errno(errno));
    return {};
  }

 private:
  UniqueFd fd_;
  FaultTable faults_;
  std::string qualifier_;
};

class HostFileReader final : public FileReader {
 public:
  HostFileReader(UniqueFd fd, FaultTable faults, std::string qualifier)
      : fd_(std::move(fd)), faults_(std::move(faults)), qualifier_(std::move(qualifier)) {}
  WinResult<std::size_t> read(std::span<std::uint8_t> into) override {
    if (auto f = faults_.take("file", "stream_read", qualifier_)) return fail(*f);
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      // A short count goes to the caller as it is, so less than a full buffer does not mean the
      // end of the file; 0 for a non-empty buffer does.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(win_error_from_errno(errno));
    }
  }

 private:
  UniqueFd fd_;  // holds the shared flock
  FaultTable faults_;
  std::string qualifier_;
};

class HostFileStreams final : public FileStreams {
 public:
  explicit HostFileStreams(const std::filesystem::path& root) : drives_(root), faults_(root) {}

  WinResult<std::unique_ptr<FileWriter>> create_file(const WinPath& path) override {
    const std::string qualifier = ascii_lower(path.text());
    if (auto f = faults_.take("file", "create", qualifier)) return fail(*f);
    auto location = drives_.to_host(path);
    if (!location) return fail(location.error());
    if (location->read_only) return fail(WinError{win::kAccessDenied});
    // This must come before the open, because O_TRUNC would already have emptied the file under
    // its reader.
    if (held_open_shared(location->path)) return fail(WinError{win::kSharingViolation});
    UniqueFd fd(::open(location->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(win_error_for_path(errno, location->path));
    return std::unique_ptr<FileWriter>(std::make_unique<HostFileWriter>(std::move(fd), faults_, qualifier));
  }

  WinResult<std::unique_ptr<FileReader>> open_read_shared(const WinPath& path) override {
    const std::string qualifier = ascii_lower(path.text());
    if (auto f = faults_.take("file", "open_shared", qualifier)) return fail(*f);
    auto location = drives_.to_host(path);
    if (!location) return fail(location.error());
    UniqueFd fd(::open(location->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(win_error_for_path(errno, location->path));
    // Shared locks coexist, so many readers can hold one file. LOCK_NB turns a conflict with an
    // exclusive lock into an immediate sharing violation instead of a wait.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
      return fail(errno == EWOULDBLOCK ? WinError{win::kSharingViolation} : win_error_from_errno(errno));
    return std::unique_ptr<FileReader>(std::make_unique<HostFileReader>(std::move(fd), faults_, qualifier));
  }

 private:
  DriveTable drives_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<FileStreams> make_file_streams(const std::filesystem::path& root) {
  return std::make_shared<HostFileStreams>(root);
}

bool held_open_shared(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the probe from waiting on a FIFO without a writer. With O_NOFOLLOW a link at
  // the final name fails to open and so counts as not held.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  // A flock belongs to the open file description, so this fresh open conflicts even with a lock
  // held elsewhere in the same process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace vexa::platform::host
