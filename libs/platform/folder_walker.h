#pragma once
// A parallel folder walker: walks one root on a fixed number of named worker threads and yields
// every entry (with its allocation size and file id) and every read error as one stream, read by
// one consumer thread. The walk descends only into entries a predicate admits; links, junctions
// and mounted folders are reported as links (name-surrogate reparse points) and never entered.
//
// Threads: `start` reads the root on the calling thread and offers it to the predicate there; the
// workers (named kFolderWalkerThreadPrefix + number) call the predicate concurrently for every
// other folder. `FolderWalk::next` is for the consumer alone. Dropping the walk stops and joins
// the workers. Memory is bounded by the folders waiting to be listed plus a bounded entry queue.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform {

inline constexpr std::string_view kFolderWalkerThreadPrefix = "folder-walker-";

struct WalkEntry {
  std::optional<WinError> error;  // set: a folder or entry that could not be read
  // The entry's own name; for the root entry the whole root path. Valid UTF-8 and a valid Windows
  // name: bytes that are not UTF-8 read as U+FFFD, and so does a "\" inside a name.
  std::string name;
  // The folder the entry was found in (shared by all its entries); empty for the root entry.
  std::shared_ptr<const std::string> folder;
  std::uint32_t folder_index = 0;  // non-zero only for a folder walked into; the root is 1
  std::uint32_t parent_index = 0;  // the folder index of `folder`; 0 for the root entry
  std::uint32_t depth = 0;         // folder levels below the root
  bool is_directory = false;       // a folder that is not a reparse point
  bool is_link = false;            // a name-surrogate reparse point (link, junction, mounted folder)
  bool has_size_data = false;
  std::uint64_t allocated_bytes = 0;  // bytes on disk, not the logical length
  bool has_file_id = false;
  std::uint64_t file_id = 0;
  std::uint32_t link_count = 1;  // hard links of the file

  // The folder joined with the name ("\" only where the folder does not end in one).
  [[nodiscard]] std::string path() const;
};

struct FolderWalkOptions {
  unsigned worker_threads = 4;
  // Whether to walk into an entry; called for the root on the starting thread, then on workers.
  std::function<bool(const WalkEntry&)> descend;
  // Read before each item is handed out and at least every `poll` while none is ready; once set
  // the stream ends.
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds poll{100};
  std::size_t queue_capacity = 8192;  // entries waiting for the consumer
};

class FolderWalk {
 public:
  virtual ~FolderWalk() = default;
  // The next item: the root entry first (also when no worker started), then the entries and
  // errors of every folder walked, in no particular order, each once. Nothing when the walk is
  // over or was cancelled (the workers are joined then).
  [[nodiscard]] virtual std::optional<WalkEntry> next() = 0;
};

class FolderWalker {
 public:
  virtual ~FolderWalker() = default;
  [[nodiscard]] virtual std::unique_ptr<FolderWalk> start(const WinPath& root, FolderWalkOptions options) = 0;
};

// Background mode of the calling thread (SetThreadPriority with THREAD_MODE_BACKGROUND_BEGIN):
// lower CPU and I/O priority until the thread ends.
class ThreadPriority {
 public:
  virtual ~ThreadPriority() = default;
  [[nodiscard]] virtual WinResult<void> enter_background_mode() = 0;
};

}  // namespace vexa::platform
