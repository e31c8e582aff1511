// The frame monitor task as the service runs it, on a manual clock, with a capture the test feeds
// (its frames, its pause flag, its stop), a performance counter the test sets, and the persistence
// worker writing into a temporary host root through a stand-in for acting as the client.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "common/recording/recording_file.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace vexa::service::frame_monitor::windows {
namespace {

using namespace std::chrono_literals;
namespace fm = ipc::frame_monitor;

constexpr auto kWait = 10s;  // bound of every wait for something that must happen
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kFolder = "C:\\Users\\ana\\AppData\\Local\\VexaDigital\\FrameMonitor";
constexpr std::uint32_t kGamePid = 42;

// Polls shared state the monitor writes from its own thread, up to kWait.
template <typename Pred>
bool eventually(Pred pred) {
  const auto give_up = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

class FrameMonitorActorTest : public ::testing::Test {
 protected:
  FrameMonitorActorTest() {
    log::init({.file = root_.path() / "service.log", .max_level = log::Level::Info});
    auto [samples_tx, samples_rx] = runtime::make_channel<FrameSample>(1024);
    samples_tx_.emplace(std::move(samples_tx));
    samples_rx_.emplace(std::move(samples_rx));
    auto [starts_tx, starts_rx] = runtime::make_channel<bool>(4);
    starts_tx_.emplace(std::move(starts_tx));
    starts_rx_.emplace(std::move(starts_rx));
  }
  ~FrameMonitorActorTest() override {
    shutdown_.cancel();
    if (task_.valid()) (void)block(task_.join());
    rt_.shutdown();
    log::shutdown();
  }

  template <typename T>
  T block(asio::awaitable<T> work) {
    auto done = runtime::LocalSet().block_on(std::move(work));
    if (!done) throw std::runtime_error(done.error().text);
    if constexpr (!std::is_void_v<T>) return std::move(*done);
  }

  void start(bool connected) {
    auto [connected_tx, connected_rx] = runtime::make_watch(connected);
    connected_tx_.emplace(std::move(connected_tx));
    auto [requests_tx, requests_rx] = runtime::make_channel<FrameMonitorInboxItem>(64);
    requests_.emplace(std::move(requests_tx));
    auto [hardware_tx, hardware_rx] = runtime::make_channel<ipc::HardwareSample>(64);
    hardware_.emplace(std::move(hardware_tx));
    auto [games_tx, games_rx] = runtime::make_channel<GamesSet>(16);
    games_.emplace(std::move(games_tx));
    auto [loopback_tx, loopback_rx] = runtime::make_channel<OutboundFrame>(256);
    loopback_.emplace(std::move(loopback_rx));

    FrameMonitorEnv env;
    env.clock = clock_;
    env.qpc = [this] { return qpc_.load(); };
    env.start_capture = [this](bool start_paused) {
      auto [stop_tx, stop_rx] = framecapture::make_stop_channel();
      auto flag = std::make_shared<std::atomic<bool>>(start_paused);
      pause_flag_ = flag;
      (void)starts_tx_->try_send(start_paused);
      auto task = rt_.blocking_pool().spawn([rx = std::move(stop_rx)] { (void)rx.recv(); });
      return FrameCapture{std::move(*samples_rx_), std::move(stop_tx), std::move(flag), std::move(task)};
    };
    env.persistence = {.files = files_,
                       .act_as_client = [](const SharedClientIdentity&,
                                           const std::function<void()>& work) -> std::expected<void, std::string> {
                         work();
                         return {};
                       },
                       .pool = &rt_.blocking_pool()};
    task_ = rt_.spawn(run_frame_monitor(FrameMonitorInputs{.shutdown = shutdown_,
                                                           .client_connected = std::move(connected_rx),
                                                           .requests = std::move(requests_rx),
                                                           .hardware_samples = std::move(hardware_rx),
                                                           .games = std::move(games_rx),
                                                           .loopback = std::move(loopback_tx)},
                                        std::move(env)));
    auto paused = block(runtime::with_timeout(kWait, starts_rx_->on_recv()));
    ASSERT_TRUE(paused && *paused);
    EXPECT_EQ(**paused, !connected);
  }

  void send_games(GamesSet games) { ASSERT_TRUE(block(games_->send(std::move(games)))); }
  void send_frame(std::uint32_t pid, std::uint64_t t, float fps = 60.05f) {
    FrameSample s;
    s.process_name = "quake3.exe";
    s.process_id = pid;
    s.cpu_start_qpc = t;
    s.ms_cpu_busy = 16;
    s.ms_cpu_wait = 0.5;
    s.cpu_fps = fps;
    ASSERT_TRUE(samples_tx_->try_send(std::move(s)));
  }
  void send_request(FrameMonitorInboxItem item) { ASSERT_TRUE(block(requests_->send(std::move(item)))); }
  // A client session begins and creates the recording kId of `filter`; its state has arrived.
  void new_recording_of_a_client(ipc::ProcessFilter filter) {
    auto [session_tx, session_rx] = runtime::make_channel<OutboundFrame>(64);
    session_rx_.emplace(std::move(session_rx));
    auto ana = std::make_shared<PipeClientIdentity>();
    ana->sid = "S-1-5-21-1000";
    send_request(FrameMonitorClientConnected{ana, std::move(session_tx)});
    ipc::Recording wanted;
    wanted.process_filter = std::move(filter);
    wanted.timestamp = 1'700'000'000;
    send_request(ipc::FrameMonitorRequest{fm::New{std::string(kId), std::move(wanted)}});
    ASSERT_TRUE(next_session_message());
  }

  std::optional<OutboundFrame> next_loopback(std::chrono::nanoseconds within = kWait) {
    auto got = block(runtime::with_timeout(within, loopback_->on_recv()));
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }
  std::optional<ipc::ServerMessage> next_session_message() {
    auto got = block(runtime::with_timeout(kWait, session_rx_->on_recv()));
    if (!got || !*got) return std::nullopt;
    auto message = ipc::decode_server_message(**got);
    if (!message) return std::nullopt;
    return std::move(*message);
  }
  void settled(std::size_t waits = 1) {
    auto got = block(runtime::with_timeout(kWait, clock_->on_waiting(waits)));
    ASSERT_TRUE(got.has_value()) << "the monitor did not wait on its clock";
  }

  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(root_.path() / "service.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::FileSystem> files_ = std::make_shared<platform::host::HostFileSystem>(root_.path());
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "frame-monitor-test", .worker_threads = 2}};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::atomic<std::uint64_t> qpc_{1'000'000};
  runtime::CancellationToken shutdown_;
  std::optional<runtime::WatchSender<bool>> connected_tx_;
  std::optional<runtime::Sender<FrameMonitorInboxItem>> requests_;
  std::optional<runtime::Sender<ipc::HardwareSample>> hardware_;
  std::optional<runtime::Sender<GamesSet>> games_;
  std::optional<runtime::Receiver<OutboundFrame>> loopback_;
  std::optional<runtime::Sender<FrameSample>> samples_tx_;
  std::optional<runtime::Receiver<FrameSample>> samples_rx_;
  std::optional<runtime::Sender<bool>> starts_tx_;
  std::optional<runtime::Receiver<bool>> starts_rx_;
  std::optional<runtime::Receiver<OutboundFrame>> session_rx_;
  framecapture::PauseFlag pause_flag_;
  runtime::TaskHandle<void> task_;
};

TEST_F(FrameMonitorActorTest, GameFpsFollowsChangesOncePerSecondAndAnEmptyGamesSetPausesTheCapture) {
  start(false);
  ASSERT_TRUE(pause_flag_->load());
  send_games({{"quake3", kGamePid}});
  connected_tx_->set(true);
  // Either order of the two ends with the capture running.
  ASSERT_TRUE(eventually([&] { return !pause_flag_->load(); }));

  send_frame(kGamePid, 100);
  auto first = next_loopback();  // the timer's first tick is due: sent at once
  ASSERT_TRUE(first);
  const std::vector<std::uint8_t> head{0x0C, 0x01, 0x01, 0x06, 'q', 'u', 'a', 'k', 'e', '3', 0x01};
  ASSERT_EQ(first->size(), head.size() + 4);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), first->begin()));
  float fps = 0;
  std::memcpy(&fps, first->data() + head.size(), 4);
  EXPECT_FLOAT_EQ(fps, 60.05f);

  send_frame(kGamePid, 200, 59.0f);
  settled();  // the next tick, one second after the first
  EXPECT_FALSE(next_loopback(0ms));
  clock_->advance(1s);
  ASSERT_TRUE(next_loopback());
  clock_->advance(1s);  // nothing changed: nothing is sent
  EXPECT_FALSE(next_loopback(50ms));

  send_games({});
  auto empty = next_loopback();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (std::vector<std::uint8_t>{0x0C, 0x01, 0x00}));
  EXPECT_TRUE(pause_flag_->load());

  shutdown_.cancel();
  ASSERT_TRUE(block(task_.join()));
  const auto log = log_text();
  EXPECT_NE(log.find("games list became empty and no recordings detected: pausing PresentMon"), std::string::npos);
  const auto stopping = log.find("Stopping frame monitor");
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_NE(log.find("PresentMon stopped", stopping), std::string::npos);
}

// After seconds without frames the timer has many ticks behind it; the first value after the quiet
// spell goes out at once, and the next one only a whole second later, not in a burst.
TEST_F(FrameMonitorActorTest, GameFpsAfterAQuietSpellStillGoesOutAtMostOnceASecond) {
  start(false);
  send_games({{"quake3", kGamePid}});
  connected_tx_->set(true);
  // The capture runs only once both have been handled: the game is known before its first frame.
  ASSERT_TRUE(eventually([&] { return !pause_flag_->load(); }));
  send_frame(kGamePid, 100);
  ASSERT_TRUE(next_loopback());
  clock_->advance(10s);  // a quiet spell: no frames, nothing to send, the timer not watched

  send_frame(kGamePid, 200, 30.0f);
  ASSERT_TRUE(next_loopback()) << "the first change after the quiet spell goes out at once";
  for (int i = 0; i < 5; ++i) send_frame(kGamePid, 300 + i, 31.0f + static_cast<float>(i));
  EXPECT_FALSE(next_loopback(200ms)) << "no second GameFps within the same second";
  settled();
  clock_->advance(999ms);
  EXPECT_FALSE(next_loopback(100ms));
  clock_->advance(1ms);
  ASSERT_TRUE(next_loopback());
  EXPECT_FALSE(next_loopback(100ms));
}

// A recording stopped just before the desktop went (its capture paused, so no frame comes) is
// completed by the next tick all the same, and saved without waiting for the service to stop.
TEST_F(FrameMonitorActorTest, AStoppedRecordingIsCompletedAtTheNextTickWithTheDesktopGone) {
  start(true);
  ASSERT_NO_FATAL_FAILURE(new_recording_of_a_client(ipc::filter::Name{"quake3.exe"}));
  send_request(ipc::FrameMonitorRequest{fm::Start{std::string(kId), std::string(kFolder), 5'000'000}});
  ASSERT_TRUE(next_session_message());
  send_frame(kGamePid, 5'000'000);
  ASSERT_TRUE(next_session_message());
  send_request(ipc::FrameMonitorRequest{fm::Stop{std::string(kId), 5'000'100}});
  ASSERT_TRUE(next_session_message());
  connected_tx_->set(false);
  ASSERT_TRUE(eventually([&] { return pause_flag_->load(); }));

  // The monitor waits on its clock before the counter passes the stop: the first tick of its
  // interval is due at once, and one taken while the test moves the counter would complete the
  // recording then and leave nothing to wait on.
  settled();
  qpc_ = 5'000'200;
  clock_->advance(50ms);
  ASSERT_TRUE(eventually([&] { return log_text().find("successfully saved recording id=") != std::string::npos; }));
  auto loaded = recording::load_recording_file(*files_, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->stopped, 5'000'100u);
}

// The desktop goes away during a recording (its capture pauses, no tick runs), then the service
// stops: the recording is still saved, with its frames, and the log says so.
TEST_F(FrameMonitorActorTest, AStartedRecordingIsSavedAtShutdownAfterTheDesktopLeft) {
  start(true);
  ASSERT_NO_FATAL_FAILURE(new_recording_of_a_client(ipc::filter::Name{"quake3.exe"}));
  send_request(ipc::FrameMonitorRequest{fm::Start{std::string(kId), std::string(kFolder), 5'000'000}});
  ASSERT_TRUE(next_session_message());
  send_frame(kGamePid, 5'000'000);
  send_frame(kGamePid, 5'000'050);
  // Both frames are taken before the desktop leaves (the monitor's stop comes before a frame still
  // queued): the first flush may count one of them; the other one's flush is due a period after
  // the monitor took it, so the clock moves on while no count comes.
  const auto give_up = std::chrono::steady_clock::now() + kWait;
  for (std::size_t counted = 0; counted < 2;) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up) << "the second frame was never counted";
    auto got = block(runtime::with_timeout(20ms, session_rx_->on_recv()));
    if (!got) {
      clock_->advance(50ms);
      continue;
    }
    ASSERT_TRUE(*got);
    auto message = ipc::decode_server_message(**got);
    ASSERT_TRUE(message.has_value());
    if (const auto* p = std::get_if<ipc::server::RecordingProgress>(&*message)) counted = p->frame_count;
  }
  connected_tx_->set(false);
  ASSERT_TRUE(eventually([&] { return pause_flag_->load(); }));

  qpc_ = 5'000'300;
  shutdown_.cancel();
  ASSERT_TRUE(block(task_.join()));
  auto loaded = recording::load_recording_file(*files_, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->cpu_start, (std::vector<std::uint64_t>{5'000'000, 5'000'050}));
  const auto log = log_text();
  const auto saving = log.find("saving recording id=" + std::string(kId) + " at shutdown");
  ASSERT_NE(saving, std::string::npos);
  const auto saved = log.find("successfully saved recording id=" + std::string(kId), saving);
  ASSERT_NE(saved, std::string::npos);
  EXPECT_NE(log.find("PresentMon stopped", saved), std::string::npos);
}

TEST_F(FrameMonitorActorTest, RecordingEndsOnATickAfterItsStopAndIsSavedBeforeTheMonitorStops) {
  start(true);
  ASSERT_NO_FATAL_FAILURE(new_recording_of_a_client(ipc::filter::Name{"quake3.exe"}));
  send_request(ipc::FrameMonitorRequest{fm::Start{std::string(kId), std::string(kFolder), 5'000'000}});
  ASSERT_TRUE(next_session_message());

  send_frame(kGamePid, 5'000'000);
  auto progress = next_session_message();
  ASSERT_TRUE(progress);
  EXPECT_EQ(std::get<ipc::server::RecordingProgress>(*progress).frame_count, 1u);
  send_request(ipc::FrameMonitorRequest{fm::Stop{std::string(kId), 5'000'100}});
  auto stopped = next_session_message();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(std::get<ipc::server::RecordingProgress>(*stopped).stopped, 5'000'100u);

  qpc_ = 5'000'200;  // the tick sample comes after the stop
  clock_->advance(50ms);
  std::optional<ipc::ServerMessage> final_capture;
  for (int i = 0; i < 8 && !final_capture; ++i) {
    auto m = next_session_message();
    ASSERT_TRUE(m);
    if (std::holds_alternative<ipc::server::Recordings>(*m)) final_capture = std::move(m);
  }
  ASSERT_TRUE(final_capture);
  EXPECT_TRUE(std::get<ipc::server::Recordings>(*final_capture).recordings.at(std::string(kId)).finished);

  shutdown_.cancel();
  ASSERT_TRUE(block(task_.join()));
  auto loaded = recording::load_recording_file(*files_, platform::WinPath(kFolder), kId, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->cpu_start, (std::vector<std::uint64_t>{5'000'000}));
  const auto log = log_text();
  const auto saved = log.find("successfully saved recording id=" + std::string(kId));
  ASSERT_NE(saved, std::string::npos);
  EXPECT_NE(log.find("PresentMon stopped", saved), std::string::npos);
}

TEST_F(FrameMonitorActorTest, DisconnectPausesTheCaptureEvenWithAnUnfinishedRecording) {
  start(true);
  ASSERT_NO_FATAL_FAILURE(new_recording_of_a_client(ipc::filter::Pid{kGamePid}));
  EXPECT_FALSE(pause_flag_->load());
  connected_tx_->set(false);
  ASSERT_TRUE(eventually([&] { return pause_flag_->load(); }));
  shutdown_.cancel();
  ASSERT_TRUE(block(task_.join()));
  EXPECT_NE(log_text().find("desktop client disconnected"), std::string::npos);
}

}  // namespace
}  // namespace vexa::service::frame_monitor::windows
