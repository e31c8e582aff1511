#include "libs/platform/host/host_folder_walker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDirentBufferBytes = 64 * 1024;
constexpr std::size_t kItemBatch = 256;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// A Linux name as a Windows name: lossy UTF-8, and "\" (legal here, a separator there) as U+FFFD.
std::string windows_name(std::string_view raw) {
  std::string text = is_ascii(raw) ? std::string(raw) : utf16_to_utf8(utf8_to_utf16(raw));
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\')
      out += kReplacement;
    else
      out.push_back(c);
  }
  return out;
}

struct Job {
  std::string host_path;
  std::shared_ptr<const std::string> windows_path;
  std::uint32_t index = 0;
  std::uint32_t depth = 0;
  dev_t device = 0;
};

void fill_from_statx(WalkEntry& entry, const struct statx& st, dev_t folder_device) {
  const bool directory = S_ISDIR(st.stx_mode);
  const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
  entry.is_link = S_ISLNK(st.stx_mode) || (directory && device != folder_device);
  entry.is_directory = directory && !entry.is_link;
  entry.has_size_data = true;
  entry.allocated_bytes = static_cast<std::uint64_t>(st.stx_blocks) * 512;
  entry.has_file_id = true;
  entry.file_id = st.stx_ino;
  entry.link_count = st.stx_nlink;
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_BLOCKS | STATX_INO | STATX_NLINK;

class HostFolderWalk final : public FolderWalk {
 public:
  HostFolderWalk(fs::path root, FolderWalkOptions options) : faults_(std::move(root)), options_(std::move(options)) {}

  ~HostFolderWalk() override { stop(); }

  // Reads the root and starts the workers when the predicate admits it.
  void begin(const WinPath& root, WinResult<HostLocation> location) {
    WalkEntry entry;
    entry.name = root.text();
    done_ = true;  // until workers start
    if (!location) {
      entry.error = location.error();
      root_item_ = std::move(entry);
      return;
    }
    struct statx st {};
    if (::statx(AT_FDCWD, location->path.c_str(), AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) {
      entry.error = win_error_from_errno(errno);
      root_item_ = std::move(entry);
      return;
    }
    const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    fill_from_statx(entry, st, device);
    if (entry.is_directory) {
      // A root that cannot be listed fails the walk itself, not as one unreadable folder.
      UniqueFd probe(::open(location->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (probe.get() < 0) {
        entry.error = win_error_from_errno(errno);
        root_item_ = std::move(entry);
        done_ = true;
        return;
      }
    }
    if (entry.is_directory && options_.descend && options_.descend(entry)) {
      entry.folder_index = 1;
      jobs_.push_back(Job{location->path.string(), std::make_shared<const std::string>(root.text()), 1, 0, device});
      done_ = false;
      const unsigned count = options_.worker_threads == 0 ? 1 : options_.worker_threads;
      for (unsigned i = 0; i < count; ++i)
        workers_.emplace_back([this, i] {
          runtime::set_current_thread_name(std::string(kFolderWalkerThreadPrefix) + std::to_string(i + 1));
          work();
        });
    }
    root_item_ = std::move(entry);
  }

  std::optional<WalkEntry> next() override {
    for (;;) {
      if (cancelled()) {
        stop();
        return std::nullopt;
      }
      if (root_item_) {
        WalkEntry out = std::move(*root_item_);
        root_item_.reset();
        return out;
      }
      if (!ready_.empty()) {
        WalkEntry out = std::move(ready_.front());
        ready_.pop_front();
        return out;
      }
      std::unique_lock lock(mu_);
      if (items_.empty() && !done_) item_cv_.wait_for(lock, options_.poll, [&] { return !items_.empty() || done_; });
      if (!items_.empty()) {
        ready_.swap(items_);
        space_cv_.notify_all();
        continue;
      }
      if (done_) {
        lock.unlock();
        join();
        return std::nullopt;
      }
    }
  }

 private:
  bool cancelled() const { return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed); }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      done_ = true;
    }
    work_cv_.notify_all();
    space_cv_.notify_all();
    join();
    std::lock_guard lock(mu_);
    items_.clear();
    jobs_.clear();
    ready_.clear();
  }

  void join() {
    for (auto& t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
  }

  void work() {
    std::vector<WalkEntry> batch;
    std::vector<Job> found;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        work_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty() || active_ == 0; });
        if (stopping_ || jobs_.empty()) {
          work_cv_.notify_all();
          return;
        }
        job = std::move(jobs_.back());  // depth first keeps the waiting folders few
        jobs_.pop_back();
        ++active_;
      }
      list(job, batch, found);
      flush(batch);
      {
        std::lock_guard lock(mu_);
        for (auto& j : found) jobs_.push_back(std::move(j));
        found.clear();
        --active_;
        if (jobs_.empty() && active_ == 0) {
          done_ = true;
          item_cv_.notify_all();
        }
      }
      work_cv_.notify_all();
    }
  }

  // Hands the batch to the consumer, waiting while its queue is full.
  void flush(std::vector<WalkEntry>& batch) {
    if (batch.empty()) return;
    std::unique_lock lock(mu_);
    space_cv_.wait(lock, [&] { return stopping_ || items_.size() < options_.queue_capacity; });
    if (!stopping_)
      for (auto& e : batch) items_.push_back(std::move(e));
    batch.clear();
    item_cv_.notify_one();
  }

  void error_item(std::vector<WalkEntry>& batch, const Job& job, std::string name, WinError error) {
    WalkEntry entry;
    entry.error = error;
    entry.name = std::move(name);
    entry.folder = job.windows_path;
    entry.parent_index = job.index;
    entry.depth = job.depth + 1;
    batch.push_back(std::move(entry));
  }

  void list(const Job& job, std::vector<WalkEntry>& batch, std::vector<Job>& found) {
    if (auto fault = faults_.take("walk", "list")) {
      error_item(batch, job, {}, *fault);
      return;
    }
    UniqueFd dir(::open(job.host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      error_item(batch, job, {}, win_error_from_errno(errno));
      return;
    }
    std::vector<char> buffer(kDirentBufferBytes);
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir.get(), buffer.data(), buffer.size());
      if (got == 0) return;
      if (got < 0) {
        error_item(batch, job, {}, win_error_from_errno(errno));
        return;
      }
      for (long at = 0; at < got;) {
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
        at += d->d_reclen;
        const std::string_view raw(d->d_name);
        if (raw == "." || raw == "..") continue;
        struct statx st {};
        if (::statx(dir.get(), d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kStatxMask,
                    &st) != 0) {
          error_item(batch, job, windows_name(raw), win_error_from_errno(errno));
          continue;
        }
        WalkEntry entry;
        entry.name = windows_name(raw);
        entry.folder = job.windows_path;
        entry.parent_index = job.index;
        entry.depth = job.depth + 1;
        fill_from_statx(entry, st, job.device);
        if (entry.is_directory && options_.descend && options_.descend(entry)) {
          entry.folder_index = next_index_.fetch_add(1, std::memory_order_relaxed);
          std::string child = job.windows_path->back() == '\\' ? *job.windows_path : *job.windows_path + "\\";
          child += entry.name;
          found.push_back(Job{job.host_path + "/" + std::string(raw),
                              std::make_shared<const std::string>(std::move(child)), entry.folder_index, entry.depth,
                              job.device});
        }
        batch.push_back(std::move(entry));
        if (batch.size() >= kItemBatch) flush(batch);
      }
    }
  }

  FaultTable faults_;
  FolderWalkOptions options_;
  std::optional<WalkEntry> root_item_;
  std::deque<WalkEntry> ready_;  // the consumer's batch, taken from `items_` at once

  std::mutex mu_;
  std::condition_variable work_cv_;   // jobs arrived, or the walk ended
  std::condition_variable item_cv_;   // items arrived, or the walk ended
  std::condition_variable space_cv_;  // the consumer took the items
  std::vector<Job> jobs_;             // folders waiting to be listed
  std::deque<WalkEntry> items_;       // entries waiting for the consumer
  std::size_t active_ = 0;            // folders being listed
  bool done_ = false;
  bool stopping_ = false;
  std::atomic<std::uint32_t> next_index_{2};
  std::vector<std::thread> workers_;
};

class HostFolderWalker final : public FolderWalker {
 public:
  explicit HostFolderWalker(fs::path root) : root_(std::move(root)), drives_(root_) {}

  std::unique_ptr<FolderWalk> start(const WinPath& root, FolderWalkOptions options) override {
    auto walk = std::make_unique<HostFolderWalk>(root_, std::move(options));
    walk->begin(root, drives_.to_host(root));
    return walk;
  }

 private:
  fs::path root_;
  DriveTable drives_;
};

class HostThreadPriority final : public ThreadPriority {
 public:
  explicit HostThreadPriority(fs::path root) : faults_(std::move(root)) {}

  WinResult<void> enter_background_mode() override {
    if (auto fault = faults_.take("thread", "background")) return std::unexpected(*fault);
    const auto tid = static_cast<id_t>(::gettid());
    if (::setpriority(PRIO_PROCESS, tid, 19) != 0) return std::unexpected(win_error_from_errno(errno));
    constexpr int kIoprioWhoProcess = 1;
    constexpr int kIoprioClassIdle = 3;
    constexpr int kIoprioClassShift = 13;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift) != 0)
      return std::unexpected(win_error_from_errno(errno));
    return {};
  }

 private:
  FaultTable faults_;
};

}  // namespace

std::unique_ptr<FolderWalker> make_folder_walker(const fs::path& root) {
  return std::make_unique<HostFolderWalker>(root);
}
std::unique_ptr<ThreadPriority> make_thread_priority(const fs::path& root) {
  return std::make_unique<HostThreadPriority>(root);
}

}  // namespace vexa::platform::host
