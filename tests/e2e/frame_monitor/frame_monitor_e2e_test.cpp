// The frame monitor end to end: the real vexa_service.exe under the host's service control
// manager, this test as the desktop program on the service pipe, a copy of /bin/sleep running as
// C:\Games\quake3.exe (a registered game) and present_feed.exe presenting 60 frames a second for
// it into the service's capture session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "common/recording/recording_file.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
namespace fm = ipc::frame_monitor;
using e2e::kBin;
using platform_windows::testing::TestClient;

// Serves as both the key in a Recordings message and the bare file name under kFolder, with no
// extension. The load test creates its oversized file under this name.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Sent by the client in every Start and Load. On the host side the same folder lies under
// root()/drives/C/Users/player, which is where the last test puts its file.
constexpr std::string_view kFolder = "C:\\Users\\player\\AppData\\Local\\VexaDigital\\FrameMonitor";

// Fixture that gives the service and the test one host root: the service runs installed in it, and
// platform_ is built over it. The test can therefore spawn the game the service watches, connect
// to its pipe and read the files it saves. Each test calls start() itself, because some need the
// game or the desktop to appear at a chosen moment.
class FrameMonitorEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  // A fatal failure inside install() only returns from install(), so the macro is needed to stop
  // SetUp as well. The copied sleep binary presents nothing itself; it supplies a live process
  // with the image name quake3.exe, and the feed presents on behalf of its pid.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-frames-e2e"));
    platform_ = host::make_platform(root());
    std::filesystem::create_directories(root() / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "Games" / "quake3.exe");
  }
  // The game was spawned on the executor of rt_, so it is terminated and its handle dropped before
  // the runtime shuts down. game_ is null in a test that never started a game.
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    game_.reset();
    rt_.shutdown();
  }

  // Sleeping 120 seconds outlasts the longest feed, 20 seconds, so the pid stays valid while
  // frames arrive; TearDown ends it early. The ASSERT leaves only this function, so callers wrap
  // the call in ASSERT_NO_FATAL_FAILURE before they touch game_.
  void start_game() {
    auto child = platform_.processes->spawn(
        rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"120"}});
    ASSERT_TRUE(child.has_value());
    game_ = std::move(*child);
  }

  std::unique_ptr<TestClient> connected_desktop() { return e2e::connected_desktop(*platform_.pipes, rt_.executor()); }

  static void send(TestClient& client, ipc::FrameMonitorRequest request) {
    client.send_frame(
        ipc::encode_client_message_to_vec(ipc::ClientMessage{ipc::client::FrameMonitor{std::move(request)}}).value());
  }

  // The next message that `pick` accepts, within `limit`; its raw frame too.
  template <typename Pick>
  static std::optional<std::pair<std::vector<std::uint8_t>, ipc::ServerMessage>> next_where(
      TestClient& client, Pick pick, std::chrono::milliseconds limit = 20s) {
    // Messages that `pick` refuses are consumed and lost, so waits must be written in the order
    // the service answers. The deadline is checked only between reads: with the default limit a
    // read begun at 19 s may still run until about 24 s.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = client.read_frame(5s);
      // A read without a frame ends the search at once, even when `limit` has not passed.
      if (!frame) return std::nullopt;
      auto message = ipc::decode_server_message(*frame);
      // A frame that does not decode is skipped like an unwanted one. The raw bytes are returned
      // beside the message so that a test can compare the exact encoding.
      if (message && pick(*message)) return std::pair{std::move(*frame), std::move(*message)};
    }
    return std::nullopt;
  }

  static std::uint64_t qpc() { return static_cast<std::uint64_t>(platform::query_performance_counter()); }

  // Waits until the recording `id` has taken frames beyond those it had.
  static void wait_for_more_frames(TestClient& client, std::string_view id) {
    // The baseline is the first progress message read after the call, so at least two are needed.
    // With counts 120, 120, 180 the first sets the baseline, the second is refused and the third
    // ends the wait.
    std::optional<std::uint64_t> first;
    auto grown = next_where(client, [&](const ipc::ServerMessage& m) {
      const auto* p = std::get_if<ipc::server::RecordingProgress>(&m);
      // Progress of another recording must not set the baseline, since one client may run several
      // recordings in turn.
      if (p == nullptr || p->id != id) return false;
      if (!first) first = p->frame_count;
      return p->frame_count > *first;
    });
    ASSERT_TRUE(grown) << "no more frames for " << id;
  }
  // The final form of the recording `id` once it is finished.
  static std::optional<ipc::Recording> finished_recording(TestClient& client, std::string_view id) {
    // Recordings messages may also carry this id while it is still unfinished, or not carry it at
    // all; both are passed over.
    auto final_capture = next_where(client, [&](const ipc::ServerMessage& m) {
      const auto* r = std::get_if<ipc::server::Recordings>(&m);
      if (r == nullptr) return false;
      auto it = r->recordings.find(std::string(id));
      return it != r->recordings.end() && it->second.finished;
    });
    if (!final_capture) return std::nullopt;
    // at() cannot throw here: the predicate accepted this message only because it holds the id.
    return std::get<ipc::server::Recordings>(final_capture->second).recordings.at(std::string(id));
  }
  // New goes first because it carries the process filter, while Start names only the id, the
  // folder and the start time.
  static void new_and_start(TestClient& client, std::string_view id) {
    ipc::Recording wanted;
    wanted.process_filter = ipc::filter::Name{"quake3.exe"};
    wanted.timestamp = 1'700'000'000;
    send(client, fm::New{std::string(id), std::move(wanted)});
    send(client, fm::Start{std::string(id), std::string(kFolder), qpc()});
  }

  // Empty until SetUp, since it needs the root of the installed service.
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "frames-e2e", .worker_threads = 2}};
  // Declared after rt_, so it is also destroyed before it.
  std::unique_ptr<platform::ChildProcess> game_;
};

// Follows one recording through every stage: live fps, progress, the finished recording on the
// pipe, the file on disk and the order of the service's last log lines.
TEST_F(FrameMonitorEndToEnd, GameFpsAndARecordingReachTheDesktopAndTheSaveEndsBeforeTheServiceStops) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The capture starts paused and resumes once a desktop is connected. Both log lines are awaited
  // so that the 6-second feed does not begin while the capture is still paused.
  ASSERT_TRUE(wait_for_log("starting presentmon in paused mode"));
  ASSERT_NO_FATAL_FAILURE(start_game());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  ASSERT_TRUE(wait_for_log("resuming PresentMon"));

  const std::string pid = std::to_string(game_->pid());
  // Runs on its own thread because the test must read the pipe while frames arrive.
  auto feed = std::async(std::launch::async,
                         [&] { return run(kBin + "/present_feed.exe --pid " + pid + " --fps 60 --seconds 6"); });

  // GameFps: 0C 01 01 06 "quake3" 01 and an f32, settling at 60.05.
  const std::vector<std::uint8_t> head{0x0C, 0x01, 0x01, 0x06, 'q', 'u', 'a', 'k', 'e', '3', 0x01};
  // The metric needs time to settle, so earlier values and entries without a value are passed over
  // until one lies between 59.55 and 60.55.
  auto settled = next_where(*desktop, [&](const ipc::ServerMessage& m) {
    const auto* metrics = std::get_if<ipc::server::LatencyOrFps>(&m);
    if (metrics == nullptr) return false;
    const auto* fps = std::get_if<ipc::game_metric::GameFps>(&metrics->metrics);
    if (fps == nullptr) return false;
    auto it = fps->fps.find("quake3");
    return it != fps->fps.end() && it->second && std::abs(*it->second - 60.05f) < 0.5f;
  });
  ASSERT_TRUE(settled);
  // 11 fixed bytes and a 4-byte float make 15. The float varies from run to run, so only its
  // length is checked here.
  ASSERT_EQ(settled->first.size(), head.size() + 4);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), settled->first.begin()));

  ipc::Recording wanted;
  wanted.process_filter = ipc::filter::Name{"quake3.exe"};
  wanted.timestamp = 1'700'000'000;
  send(*desktop, fm::New{std::string(kId), std::move(wanted)});
  send(*desktop, fm::Start{std::string(kId), std::string(kFolder), qpc()});
  std::uint64_t frames_seen = 0;
  // Asks for two increases, so the recording is seen to grow and not just to hold frames. Counts
  // of 0, 58, 58, 120 move `growing` through 0, 1, 1, 2.
  for (int growing = 0; growing < 2;) {
    auto progress = next_where(*desktop, [](const ipc::ServerMessage& m) {
      return std::holds_alternative<ipc::server::RecordingProgress>(m);
    });
    ASSERT_TRUE(progress);
    const auto count = std::get<ipc::server::RecordingProgress>(progress->second).frame_count;
    if (count > frames_seen) ++growing;
    frames_seen = count;
  }
  send(*desktop, fm::Stop{std::string(kId), qpc()});
  auto final_capture = next_where(*desktop, [](const ipc::ServerMessage& m) {
    const auto* r = std::get_if<ipc::server::Recordings>(&m);
    return r != nullptr && r->recordings.contains(std::string(kId)) && r->recordings.at(std::string(kId)).finished;
  });
  ASSERT_TRUE(final_capture);
  const auto& recording = std::get<ipc::server::Recordings>(final_capture->second).recordings.at(std::string(kId));
  // More frames may be taken between the last progress message and the Stop, hence at least and
  // not exactly.
  EXPECT_GE(recording.cpu_start.size(), frames_seen);

  // The finished recording on the pipe does not tell that its file is written; the log line does,
  // so loading waits for it.
  ASSERT_TRUE(wait_for_log("successfully saved recording id=" + std::string(kId)));
  auto loaded = recording::load_recording_file(*platform_.files, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->cpu_start, recording.cpu_start);
  auto folder = platform_.files->list_directory(platform::WinPath(kFolder));
  ASSERT_TRUE(folder.has_value());
  // Just the recording itself: the save leaves no second file beside it.
  EXPECT_EQ(folder->size(), 1u);

  // The feed must end before the service is stopped, because it writes into the service's capture
  // session and would otherwise fail.
  EXPECT_EQ(feed.get().exit_code, 0);
  EXPECT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  // The actor stops on the service's shutdown or, when the process monitor ends first, on its games
  // channel closing; either way the save has ended before the capture stops.
  EXPECT_TRUE(e2e::lines_in_order(service_log(),
                                  {"successfully saved recording id=" + std::string(kId), "PresentMon stopped"}));
}

// The user looks away from the game at t1 and back at t2 while it is recorded: the saved recording
// holds the away range [t1, t2), whether the foreground came as a change or as a snapshot.
TEST_F(FrameMonitorEndToEnd, LookingAwayFromTheRecordedGameGivesItsAwayRange) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  const std::uint32_t game = game_->pid();
  auto feed = std::async(std::launch::async, [&] {
    return run(kBin + "/present_feed.exe --pid " + std::to_string(game) + " --fps 60 --seconds 20");
  });
  using Foreground = std::function<ipc::FrameMonitorRequest(std::uint32_t pid, std::uint64_t at)>;
  // Both message kinds go through the same steps. Each case has its own id, as both recordings are
  // made by one service and saved in one folder.
  struct Case {
    std::string_view name;
    std::string_view id;
    Foreground foreground;
  };
  const Case cases[] = {
      {"ForegroundChanged", kId,
       [](std::uint32_t pid, std::uint64_t at) {
         return fm::ForegroundChanged{pid, at};
       }},
      {"ForegroundSnapshot", "7c9e6679-7425-40de-944b-e07fc1f90ae7",
       [](std::uint32_t pid, std::uint64_t at) {
         return fm::ForegroundSnapshot{pid, at};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the game in front before the recording starts, so the only away time is the one made
    // below.
    send(*desktop, c.foreground(game, qpc()));
    new_and_start(*desktop, c.id);
    ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*desktop, c.id));
    // Waiting for frames before and after each stamp puts recorded frames on both sides of t1 and
    // t2.
    const std::uint64_t t1 = qpc();
    // Pid 1 is simply a process other than the game.
    send(*desktop, c.foreground(1, t1));
    ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*desktop, c.id));
    const std::uint64_t t2 = qpc();
    send(*desktop, c.foreground(game, t2));
    ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*desktop, c.id));
    send(*desktop, fm::Stop{std::string(c.id), qpc()});
    auto recording = finished_recording(*desktop, c.id);
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->away_ranges.size(), 1u);
    // The range must hold the very stamps sent in the messages, not the times at which the service
    // received them.
    EXPECT_EQ(recording->away_ranges[0].start_qpc, t1);
    EXPECT_EQ(recording->away_ranges[0].end_qpc, t2);
    ASSERT_TRUE(wait_for_log("successfully saved recording id=" + std::string(c.id)));
    auto saved = recording::load_recording_file(*platform_.files, platform::WinPath(kFolder), c.id, false);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_EQ(saved->away_ranges, recording->away_ranges);
    auto file = platform_.files->metadata(platform::WinPath(kFolder) / c.id);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->owner_sid, host::Accounts(root()).sid_for_uid(::getuid())) << "the client's account owns it";
  }
  // The feed lasts 20 seconds so that it spans both cases.
  EXPECT_EQ(feed.get().exit_code, 0);
}

// A client of another user may not stop the first user's recording; the first user's unfinished
// recording keeps running but loses its away ranges, and is saved without them.
TEST_F(FrameMonitorEndToEnd, AClientOfAnotherUserCannotStopTheRecordingWhichLosesItsAwayRanges) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::uint32_t game = game_->pid();
  auto feed = std::async(std::launch::async, [&] {
    return run(kBin + "/present_feed.exe --pid " + std::to_string(game) + " --fps 60 --seconds 20");
  });
  auto first = connected_desktop();
  ASSERT_NE(first, nullptr);
  send(*first, fm::ForegroundChanged{game, qpc()});
  new_and_start(*first, kId);
  ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*first, kId));
  // Going away and back gives the recording a completed away range. Without it, the empty list
  // checked at the end would not show that anything was lost.
  send(*first, fm::ForegroundChanged{1, qpc()});
  ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*first, kId));
  send(*first, fm::ForegroundChanged{game, qpc()});
  // Closes without a Stop, so the recording is left running with no client.
  first->close();

  // The same program, now signed in as another user.
  const auto self = static_cast<std::uint32_t>(::getpid());
  // The user is looked up by pid and the test keeps one pid throughout, so its token record is
  // changed before the next connection is made.
  host::TokenTable(root()).set_pid(self, host::TokenRecord{.user_sid = std::string(host::kMachineSidPrefix) + "1001"});
  auto second = connected_desktop();
  ASSERT_NE(second, nullptr);
  send(*second, fm::Stop{std::string(kId), qpc()});
  // Awaited before closing, so the refused Stop has surely been handled by then.
  EXPECT_TRUE(wait_for_log("ignoring Stop for another user's recording id=" + std::string(kId)));
  second->close();

  // The default record makes the test the first user again, whose Stop is accepted below.
  host::TokenTable(root()).set_pid(self, host::TokenRecord{});
  auto again = connected_desktop();
  ASSERT_NE(again, nullptr);
  // Growing counts show that the recording outlived both the closed connection and the refused
  // Stop.
  ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*again, kId));
  send(*again, fm::Stop{std::string(kId), qpc()});
  auto recording = finished_recording(*again, kId);
  ASSERT_TRUE(recording);
  EXPECT_FALSE(recording->cpu_start.empty());
  EXPECT_TRUE(recording->away_ranges.empty());
  ASSERT_TRUE(wait_for_log("successfully saved recording id=" + std::string(kId)));
  EXPECT_EQ(feed.get().exit_code, 0);
}

// The service is told to stop while a recording's save is still writing: the file is complete
// before the capture stops, and the service then reaches STOPPED.
TEST_F(FrameMonitorEndToEnd, StoppingTheServiceWithASaveUnderWayWaitsForTheCompleteFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  auto feed = std::async(std::launch::async, [&] {
    return run(kBin + "/present_feed.exe --pid " + std::to_string(game_->pid()) + " --fps 60 --seconds 6");
  });
  new_and_start(*desktop, kId);
  ASSERT_NO_FATAL_FAILURE(wait_for_more_frames(*desktop, kId));
  const host::FaultTable faults(root());
  // Set before the Stop is sent, so the save cannot slip past it. The hold makes the overlap
  // certain; otherwise a quick save could be over before the service is told to stop.
  ASSERT_TRUE(faults.set_hold("file", "replace_write", host::kHoldBefore));
  send(*desktop, fm::Stop{std::string(kId), qpc()});
  // This marker appears once the save has reached the held write.
  const auto held = root() / "faults" / "file.replace_write.held";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(held)) << "the save never began";

  // The command returns while the save is still held, so the hold is cleared only afterwards. In
  // the reverse order the save could finish before the stop request arrives.
  EXPECT_EQ(sc("stop VEXAService").exit_code, 0);
  faults.clear("file", "replace_write");
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  EXPECT_TRUE(e2e::lines_in_order(service_log(),
                                  {"successfully saved recording id=" + std::string(kId), "PresentMon stopped"}));
  auto loaded = recording::load_recording_file(*platform_.files, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_FALSE(loaded->cpu_start.empty());
  auto folder = platform_.files->list_directory(platform::WinPath(kFolder));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->size(), 1u) << "no temporary file is left";
  feed.wait();  // it fails once the stopped service's capture session is gone
}

// Each request here is one the service cannot fulfil, and each must get its own answer or log
// line. No game or feed is needed.
TEST_F(FrameMonitorEndToEnd, LoadsOfMissingAndOversizedFilesAndAnOversizedBoostSnapshotAreAnswered) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_log("starting presentmon in paused mode"));
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);

  // Nothing has been saved yet, so the load finds no file and the client is told that the
  // recording is deleted.
  send(*desktop, fm::Load{std::string(kId), std::string(kFolder), false});
  auto removed = next_where(
      *desktop, [](const ipc::ServerMessage& m) { return std::holds_alternative<ipc::server::RecordingDeleted>(m); });
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<ipc::server::RecordingDeleted>(removed->second).id, kId);

  // No save has run in this test, so the folder must be made first.
  ASSERT_TRUE(platform_.files->create_directories(platform::WinPath(kFolder)));
  const auto big = root() / "drives" / "C" / "Users" / "player" / "AppData" / "Local" / "VexaDigital" / "FrameMonitor" /
                   std::string(kId);
  { std::ofstream created(big); }
  // One byte more than 128 MiB (134'217'728). resize_file needs an existing file, which the stream
  // above created, and sets the length without writing the content.
  std::filesystem::resize_file(big, 134'217'729);
  send(*desktop, fm::Load{std::string(kId), std::string(kFolder), false});
  auto failed = next_where(*desktop, [](const ipc::ServerMessage& m) {
    return std::holds_alternative<ipc::server::RecordingFileFailed>(m);
  });
  ASSERT_TRUE(failed);
  EXPECT_TRUE(
      wait_for_log("recording file operation failed for " + std::string(kId) + ": recording file exceeds size limit"));

  // One entry above the limit of 64. All entries are the same, so the count is of entries and not
  // of distinct games.
  std::vector<ipc::BoostSnapshotEntry> many(65, ipc::BoostSnapshotEntry{"quake3.exe", "p"});
  send(*desktop, fm::BoostSnapshot{std::move(many)});
  EXPECT_TRUE(wait_for_log("received BoostSnapshot with 65 games (limit 64), keeping the previous snapshot"));

  // A normal stop shows that the service is still running and responsive after the three refusals.
  EXPECT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
}

}  // namespace
}  // namespace vexa::service
