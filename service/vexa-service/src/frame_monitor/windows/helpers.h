#pragma once
// The recording persistence worker: every recording file the service reads, writes, re-writes or
// deletes goes through this one task, never through the frame monitor's own task.
//
//   frame monitor --PersistenceJob (unbounded)--> worker --PersistenceResult (unbounded)--> monitor
//                                                   |
//                                                   +--> one blocking-pool thread per job, acting
//                                                        as the client who asked (act_as_client)
//
// The worker takes one job at a time in queue order and waits for its file work before it takes
// the next, so a save queued before a load or rename of the same recording is on disk before that
// load or rename starts. Saves report nothing back; loads, renames and deletes always send a result.
// When the job channel is closed and empty the worker drops its result sender and ends: a save
// queued before the monitor let go is still written.
//
// Log target: vexa_service::frame_monitor::windows::helpers.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio.hpp>

#include "common/diagnostics/io_error.h"
#include "common/ipc/recording.h"
#include "libs/platform/file_system.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::frame_monitor::windows {

inline constexpr std::string_view kHelpersLogTarget = "vexa_service::frame_monitor::windows::helpers";

// The folder path of a client session's folder entry; shared by the entry, held weakly by the jobs
// and results that refer to it, so a job never keeps a session's entry alive.
using SharedFolderPath = std::shared_ptr<const std::string>;
struct FolderRef {
  std::weak_ptr<const std::string> path;
  std::uint64_t length = 0;
  [[nodiscard]] bool alive() const { return !path.expired(); }
};

// What a rename sends back after re-writing the file (the modes of a session folder entry).
enum class RenameReply : std::uint8_t { Full = 0, DetailsOnly = 1, None = 2 };

namespace file_operation {
struct Load {
  std::uint8_t details_only = 0;  // only the lowest bit counts
};
struct Rename {
  std::string title;  // "" stores no title
  RenameReply reply = RenameReply::Full;
};
struct Delete {};
}  // namespace file_operation
using RecordingFileOperation = std::variant<file_operation::Load, file_operation::Rename, file_operation::Delete>;

// A load, rename or delete whose result goes back to the monitor.
struct FileOperation {
  bool counted = false;          // counted in the owner entry's pending operations (a counted delete)
  std::uint64_t generation = 0;  // the owner entry's generation when counted
  std::string id;                // canonical
  std::optional<FolderRef> folder_ref;
  std::string folder;  // the user's recordings folder
  SharedClientIdentity identity;
  RecordingFileOperation operation;
};

// The first save of a finished recording; nothing comes back.
struct SaveRecording {
  std::string id;
  std::string folder;
  SharedClientIdentity identity;
  std::unique_ptr<ipc::Recording> recording;
};

using PersistenceJob = std::variant<FileOperation, SaveRecording>;

namespace outcome {
struct Loaded {
  std::unique_ptr<ipc::Recording> recording;
};
struct Removed {};  // a load found no file, or a delete removed it or found none
struct Done {};     // a rename with reply None
struct Failed {
  diagnostics::IoError error;
};
}  // namespace outcome
using PersistenceOutcome = std::variant<outcome::Loaded, outcome::Removed, outcome::Done, outcome::Failed>;

struct PersistenceResult {
  bool counted = false;
  std::uint64_t generation = 0;
  std::string id;
  std::optional<FolderRef> folder_ref;
  PersistenceOutcome outcome;
};

// Runs `work` on the calling blocking thread with the client's token and reverts afterwards (the
// service's act_as_client; a failed revert ends the process). The error is the text of the failure
// to take the client's token, "failed to act as client: ...", and then the work has not run.
using ActAsClient = std::function<std::expected<void, std::string>(const SharedClientIdentity& client,
                                                                   const std::function<void()>& work)>;

struct PersistenceContext {
  std::shared_ptr<platform::FileSystem> files;
  ActAsClient act_as_client;
  runtime::BlockingPool* pool = nullptr;
};

// The file work of one load, rename or delete in the client's name; synchronous.
[[nodiscard]] PersistenceOutcome run_recording_file_operation(const PersistenceContext& context,
                                                              const std::string& folder,
                                                              const SharedClientIdentity& identity,
                                                              const std::string& id,
                                                              const RecordingFileOperation& operation);

// Writes a finished recording in the client's name (mode Save) and releases it; synchronous.
[[nodiscard]] std::expected<void, diagnostics::IoError> run_recording_save(const PersistenceContext& context,
                                                                           const std::string& id,
                                                                           const std::string& folder,
                                                                           const SharedClientIdentity& identity,
                                                                           std::unique_ptr<ipc::Recording> recording);

// The worker task (see the header comment).
asio::awaitable<void> run_persistence_worker(runtime::Receiver<PersistenceJob> jobs,
                                             runtime::Sender<PersistenceResult> results, PersistenceContext context);

}  // namespace vexa::service::frame_monitor::windows
