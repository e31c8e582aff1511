// The recording persistence worker over a temporary host root: jobs run one at a time in queue
// order on the blocking pool, in the client's name (a stand-in that records whom it acted for and
// can refuse), and loads, renames and deletes report their outcome.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/recording/recording_boost.h"
#include "common/recording/recording_file.h"
#include "common/recording/recording_id.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/frame_monitor/windows/helpers.h"

namespace vexa::service::frame_monitor::windows {
namespace {

using namespace std::chrono_literals;

// One text serves as the id of the queued jobs and, joined to kFolder, as the path the tests look
// for on disk.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kFolder = "C:\\Users\\ana\\AppData\\Local\\VexaDigital\\FrameMonitor";
// Bounds a single wait in next_result(), so a worker that sends nothing makes the test fail on an
// empty optional instead of hanging the run.
constexpr auto kWait = 10s;

// Carries no frames. The stop value of 2 is what the load test looks for to know that it got this
// recording back.
ipc::Recording finished_recording() {
  ipc::Recording r;
  r.finished = true;
  r.process_filter = ipc::filter::Pid{7};
  r.started = 1;
  r.stopped = 2;
  r.summary_floats = {0.0f, 1e7f};
  r.timestamp = 1'700'000'000;
  return r;
}

// The worker runs on the threads of rt_ while the test body stays on its own thread. The two meet
// through the job and result channels, through acted_for_ under mu_, and through the files and the
// log below root_.
class PersistenceWorkerTest : public ::testing::Test {
 protected:
  // Logging comes up before the worker is spawned, so that lines the worker writes land in the
  // file log_text() reads. Both channels have to exist by then as well, since the coroutine takes
  // one end of each by move.
  PersistenceWorkerTest() {
    log::init({.file = root_.path() / "service.log", .max_level = log::Level::Info});
    auto [jobs_tx, jobs_rx] = runtime::make_channel<PersistenceJob>(1024);
    auto [results_tx, results_rx] = runtime::make_channel<PersistenceResult>(1024);
    jobs_.emplace(std::move(jobs_tx));
    results_.emplace(std::move(results_rx));
    // The callback captures this and travels into the worker's coroutine, so the fixture must
    // outlive the worker. The destructor sees to that by joining it.
    PersistenceContext context{
        .files = files_,
        .act_as_client = [this](const SharedClientIdentity& client,
                                const std::function<void()>& work) -> std::expected<void, std::string> {
          {
            // The inner block ends the lock before work() runs, so file work is done without
            // holding mu_. The entry is made before the refusal check, so a refused client is
            // recorded too.
            std::lock_guard lock(mu_);
            acted_for_.push_back(client->sid);
          }
          if (client->sid == "S-1-5-21-refused") {
            // Returning here skips work(), so nothing inside that closure happens for this client.
            // The refusal test expects this text back word for word in the failure.
            return std::unexpected("failed to act as client: Access is denied. (0x80070005)");
          }
          work();
          return {};
        },
        .pool = &rt_.blocking_pool()};
    worker_ = rt_.spawn(run_persistence_worker(std::move(jobs_rx), std::move(results_tx), std::move(context)));
  }
  ~PersistenceWorkerTest() override {
    // Dropping the sender closes the job channel, which lets the worker finish what is queued and
    // end; joining first would wait for a worker that still expects jobs. Resetting an optional
    // that a test has already emptied does nothing.
    jobs_.reset();
    (void)runtime::LocalSet().block_on(worker_.join());
    // Stopped before the log, so that anything the runtime's threads still write has a log to go
    // to.
    rt_.shutdown();
    log::shutdown();
  }

  // Fills in the SID alone, which is what act_as_client looks at. The default is accepted;
  // "S-1-5-21-refused" is turned down.
  SharedClientIdentity client(std::string sid = "S-1-5-21-1000") {
    auto id = std::make_shared<PipeClientIdentity>();
    id->sid = std::move(sid);
    return id;
  }
  // A failed ASSERT leaves this helper but not the calling test, which then fails later on a
  // missing result.
  void queue(PersistenceJob job) { ASSERT_TRUE(jobs_->try_send(std::move(job))); }
  // Points folder_ref at folder_path_, which the fixture holds, so the reference stays alive for
  // the whole test. counted and generation keep their defaults, and a null who stands for the
  // default client.
  FileOperation op(RecordingFileOperation operation, SharedClientIdentity who = nullptr) {
    return FileOperation{.id = std::string(kId),
                         .folder_ref = FolderRef{folder_path_, folder_path_->size()},
                         .folder = std::string(kFolder),
                         .identity = who ? who : client(),
                         .operation = std::move(operation)};
  }
  // Each dereference is valid only after the layer outside it has tested true, hence the order of
  // the checks. A timeout and a missing value both come out as nullopt, so a caller needs a single
  // ASSERT_TRUE.
  std::optional<PersistenceResult> next_result() {
    auto got = runtime::LocalSet().block_on(runtime::with_timeout(kWait, results_->on_recv()));
    if (!got || !*got || !**got) return std::nullopt;
    return std::move(***got);
  }
  // Flushes first so that lines already logged are in the file when it is read. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(root_.path() / "service.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared first: files_ is built from its path, and members are destroyed in reverse order, so
  // the directory outlasts everything that uses it.
  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::FileSystem> files_ = std::make_shared<platform::host::HostFileSystem>(root_.path());
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "persistence-test", .worker_threads = 2}};
  SharedFolderPath folder_path_ = std::make_shared<const std::string>(kFolder);
  std::mutex mu_;
  std::vector<std::string> acted_for_;  // guarded by mu_
  std::optional<runtime::Sender<PersistenceJob>> jobs_;
  std::optional<runtime::Receiver<PersistenceResult>> results_;
  runtime::TaskHandle<void> worker_;
};

// Both jobs are queued without waiting in between, so the load can succeed only if the worker has
// finished the save first. A successful save sends no result, which is why the first one received
// belongs to the load.
TEST_F(PersistenceWorkerTest, LoadRightAfterASaveReadsTheFileTheSaveWrote) {
  queue(SaveRecording{std::string(kId), std::string(kFolder), client(),
                      std::make_unique<ipc::Recording>(finished_recording())});
  queue(op(file_operation::Load{0}));
  auto result = next_result();
  ASSERT_TRUE(result);
  auto* loaded = std::get_if<outcome::Loaded>(&result->outcome);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->recording->stopped, 2u);
  EXPECT_NE(log_text().find("successfully saved recording id=" + std::string(kId)), std::string::npos);
}

TEST_F(PersistenceWorkerTest, RenameRewritesTheTitleAndKeepsTheBoostSummaryWithEachReply) {
  auto recording = finished_recording();
  // Title and boost summary share summary_floats, so a rename that rebuilt the list from the title
  // alone would lose the counts. The total of 2 frames is checked again after two renames.
  recording::encode_boost_summary_floats(
      recording, "old",
      recording::BoostSummary{.total_frames = 2, .boosted_frames = 0, .degraded_frames = 0, .unknown_frames = 1});
  queue(SaveRecording{std::string(kId), std::string(kFolder), client(),
                      std::make_unique<ipc::Recording>(std::move(recording))});
  // The reply mode decides the outcome: DetailsOnly brings back a reduced copy as Loaded, while
  // None below yields a bare Done.
  queue(op(file_operation::Rename{"new title", RenameReply::DetailsOnly}));
  auto details = next_result();
  ASSERT_TRUE(details);
  auto& copy = *std::get<outcome::Loaded>(details->outcome).recording;
  EXPECT_TRUE(copy.details_only);
  EXPECT_EQ(recording::decode_recording_title(copy.summary_floats), "new title");

  // An empty title takes the stored one away: decoding the title afterwards gives no value rather
  // than an empty string.
  queue(op(file_operation::Rename{"", RenameReply::None}));
  auto done = next_result();
  ASSERT_TRUE(done);
  EXPECT_TRUE(std::holds_alternative<outcome::Done>(done->outcome));
  // Done carries no recording, so the file itself is read to see what the second rename left in
  // it.
  auto stored = recording::load_recording_file(*files_, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(recording::decode_recording_title(stored->summary_floats));
  ASSERT_TRUE(recording::decode_boost_summary_floats(stored->summary_floats));
  EXPECT_EQ(recording::decode_boost_summary_floats(stored->summary_floats)->total_frames, 2u);
}

// No file exists for any of the three jobs. A load or delete then reports Removed, as the file is
// gone either way, whereas a rename has nothing to rewrite and fails with NotFound. Results come
// in queue order, so they can be matched by position.
TEST_F(PersistenceWorkerTest, MissingFilesAreRemovedForLoadsAndDeletesButFailRenames) {
  queue(op(file_operation::Load{1}));
  queue(op(file_operation::Delete{}));
  queue(op(file_operation::Rename{"t", RenameReply::Full}));
  auto load = next_result();
  auto del = next_result();
  auto rename = next_result();
  ASSERT_TRUE(load && del && rename);
  EXPECT_TRUE(std::holds_alternative<outcome::Removed>(load->outcome));
  EXPECT_TRUE(std::holds_alternative<outcome::Removed>(del->outcome));
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(rename->outcome));
  EXPECT_EQ(std::get<outcome::Failed>(rename->outcome).error.kind, diagnostics::IoErrorKind::NotFound);
  EXPECT_NE(log_text().find("recording file operation failed for " + std::string(kId)), std::string::npos);
}

// A refused save leaves a log line and no result, so the single result read here is that of the
// delete.
TEST_F(PersistenceWorkerTest, AClientWhoseTokenCannotBeTakenTouchesNoFile) {
  queue(SaveRecording{std::string(kId), std::string(kFolder), client("S-1-5-21-refused"),
                      std::make_unique<ipc::Recording>(finished_recording())});
  queue(op(file_operation::Delete{}, client("S-1-5-21-refused")));
  auto result = next_result();
  ASSERT_TRUE(result);
  const auto& failed = std::get<outcome::Failed>(result->outcome);
  EXPECT_EQ(failed.error.kind, diagnostics::IoErrorKind::PermissionDenied);
  EXPECT_EQ(failed.error.text(), "failed to act as client: Access is denied. (0x80070005)");
  // The delete was refused as well, so a file written by the save would still be here.
  EXPECT_FALSE(files_->exists(platform::WinPath(kFolder).join(kId)));
  EXPECT_NE(log_text().find("failed to save recording " + std::string(kId) + ": failed to act as client"),
            std::string::npos);
}

TEST_F(PersistenceWorkerTest, ALoadWhoseSessionEntryHasGoneIsDroppedWithoutAResult) {
  queue(SaveRecording{std::string(kId), std::string(kFolder), client(),
                      std::make_unique<ipc::Recording>(finished_recording())});
  // A string of its own, because folder_path_ is held by the fixture and could not be made to
  // expire.
  auto gone = std::make_shared<const std::string>(kFolder);
  auto load = op(file_operation::Load{0});
  load.folder_ref = FolderRef{gone, gone->size()};
  // Releases the last owner before the job is queued. The load still carries its folder text, but
  // its folder_ref now refers to an entry that no longer exists.
  gone.reset();
  queue(std::move(load));
  auto del = op(file_operation::Delete{});
  // These two values come back unchanged in the result and identify it. Since the first result has
  // generation 9, the load queued ahead of it produced none.
  del.counted = true;
  del.generation = 9;
  queue(std::move(del));
  auto first = next_result();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->counted);
  EXPECT_EQ(first->generation, 9u);
  EXPECT_TRUE(std::holds_alternative<outcome::Removed>(first->outcome));
  EXPECT_FALSE(files_->exists(platform::WinPath(kFolder).join(kId)));
}

TEST_F(PersistenceWorkerTest, QueuedSavesAreWrittenBeforeTheWorkerEnds) {
  for (int i = 0; i < 3; ++i) {
    // A new id for each save gives three separate files instead of one written three times.
    auto id = recording::new_uuid_v4();
    queue(SaveRecording{id, std::string(kFolder), client(), std::make_unique<ipc::Recording>(finished_recording())});
  }
  // Closes the channel with saves possibly still waiting. The join returns once the worker has
  // ended, so the log read afterwards must hold all three.
  jobs_.reset();
  auto joined = runtime::LocalSet().block_on(worker_.join());
  ASSERT_TRUE(joined && *joined);
  const auto log = log_text();
  std::size_t saved = 0;
  // Searching on from at + 1 steps past the match just counted; starting at the same position
  // would find it again for ever.
  for (auto at = log.find("successfully saved recording"); at != std::string::npos;
       at = log.find("successfully saved recording", at + 1)) {
    ++saved;
  }
  EXPECT_EQ(saved, 3u);
  std::lock_guard lock(mu_);
  EXPECT_EQ(acted_for_.size(), 3u);
}

}  // namespace
}  // namespace vexa::service::frame_monitor::windows
