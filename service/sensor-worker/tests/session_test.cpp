// The worker session against a service side played by the test over the host's named pipes in a
// temporary root, with a fake vendor library and a manual clock: the 5 s heartbeats and polls pass
// in no real time.

#include "service/sensor-worker/src/platform/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/runtime/log.h"
#include "libs/runtime/task.h"
#include "service/sensor-worker/src/platform/worker_transport.h"
#include "service/sensor-worker/tests/fake_sensor_library.h"

namespace vexa::sensor_worker {
namespace {

namespace link = ipc::worker_link;
using namespace std::chrono_literals;
using testing::FakeLibraryState;
using testing::FakeLoader;

// The service's end of the worker link.
struct ServiceEnd {
  // The reader and the writer are built on this same stream, so the one close() that run() makes
  // after the script ends both directions.
  std::shared_ptr<platform::PipeStream> pipe;
  FrameReader reader;
  FrameWriter writer;

  explicit ServiceEnd(std::shared_ptr<platform::PipeStream> p) : pipe(p), reader(p), writer(p) {}

  // The payload is taken by value so that the coroutine itself owns the bytes while it is
  // suspended. The outcome of the write is dropped: a script notices a lost pipe only at its next
  // receive().
  asio::awaitable<void> send_bytes(std::vector<std::uint8_t> payload) {
    (void)co_await writer.send(std::move(payload));
  }
  asio::awaitable<void> send(link::ServiceMessage m) {
    auto bytes = link::encode_service_message(m);
    co_await send_bytes(std::move(bytes));
  }
  // An empty result stands for three cases: a failed read, a stream with no further frame, and a
  // frame that does not decode. Only the last one also fails the test, so a script that expects
  // the end of the session can compare with nullopt.
  asio::awaitable<std::optional<link::WorkerMessage>> receive() {
    auto frame = co_await reader.next();
    if (!frame || !*frame) co_return std::nullopt;
    auto message = link::decode_worker_message(**frame);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a message that decoded.
    EXPECT_TRUE(message.has_value()) << message.error().text();
    if (!message) co_return std::nullopt;
    co_return std::move(*message);
  }
  // Ping and its Heartbeat: afterwards the worker has finished whatever it did before (it handles
  // one event at a time), so the test may move the clock.
  asio::awaitable<bool> sync() {
    const link::ServiceMessage ping = link::Ping{};
    co_await send(ping);
    // This takes the next message whatever it is. Telemetry still unread in the pipe would be
    // mistaken for the answer and give false, so a script must read everything it expects before
    // it calls sync().
    auto answer = co_await receive();
    co_return answer&& std::holds_alternative<link::Heartbeat>(*answer);
  }
  // Sends the service's envelope and takes the worker's.
  asio::awaitable<bool> handshake(codec::HandshakeEnvelope envelope = link::worker_link_handshake_envelope()) {
    auto bytes = codec::encode_handshake_envelope(envelope);
    co_await send_bytes(std::move(bytes));
    auto frame = co_await reader.next();
    // A worker that refuses the envelope ends without replying, so a missing frame means "not
    // answered" and is no test failure here.
    if (!frame || !*frame) co_return false;
    auto remote = codec::decode_handshake_envelope(**frame);
    // The reply is compared with the standard envelope and not with the one sent. A test that
    // sends an altered package version therefore still gets true when the worker accepts it and
    // answers with its own.
    co_return remote&&* remote == link::worker_link_handshake_envelope();
  }
};

// Each test gets its own temporary root and its own library state. A test may call run() several
// times; the clock, the pool and the recorded library calls then carry over from one run to the
// next, while the io_context and the pipe server are new each time.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a modifiable string and
    // not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-worker-session-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    pipes_ = platform::host::make_named_pipes(root_);
    known_folders_ = platform::host::make_known_folders(root_);
    // The state is shared with the loader: a test sets load or init errors in it before run() and
    // reads the recorded calls from it afterwards.
    library_ = std::make_shared<FakeLibraryState>();
    loader_ = std::make_unique<FakeLoader>(library_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs the session with `args` and the service script until both have ended.
  SessionResult run(WorkerArgs args, std::function<asio::awaitable<void>(ServiceEnd&)> script,
                    bool create_pipe = true) {
    // One thread runs this context, so the session and the script interleave only where they
    // await, and `result` needs no lock.
    asio::io_context context;
    std::unique_ptr<platform::PipeServer> server;
    // The pipe exists before the session coroutine is started, so the worker's attempt to open it
    // cannot come too early. Without create_pipe there is no server, which is how the failure to
    // open is tested.
    if (create_pipe) server = std::move(pipes_->create(context.get_executor(), kPipe, {}).value());
    if (args.pipe.empty()) args.pipe = kPipe;
    std::optional<SessionResult> result;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          // Named first: g++ 12 destroys a temporary of a co_await expression twice.
          ReportHooks hooks = placeholder_report_hooks();
          // Only the XML report hook is replaced. It records that it ran and reports success,
          // which xml_report_returned() relies on.
          hooks.initialize_xml_report = [this](system::System&, Hwinfo&) {
            xml_report_ran_ = true;
            return std::expected<void, std::string>{};
          };
          SessionDeps deps{*pipes_,          *loader_,          *known_folders_,
                           clock_,           blocking_,         placeholder_live_collector(),
                           std::move(hooks), SessionDurations{}};
          auto session = run_worker_session(args, std::move(deps));
          result = co_await std::move(session);
        },
        asio::detached);
    // Without a server the script is not called at all, so a caller that passes create_pipe =
    // false may pass nullptr for it.
    if (server) {
      asio::co_spawn(
          context,
          [&]() -> asio::awaitable<void> {
            // Waiting must come before the next step, because building the ServiceEnd moves the
            // server out of `server` and leaves that pointer empty.
            auto connected = co_await server->wait_for_client();
            EXPECT_TRUE(connected.has_value());
            ServiceEnd end(std::shared_ptr<platform::PipeStream>(std::move(server)));
            co_await script(end);
            // A session that is still running sees the pipe close here and ends. Scripts that send
            // no Shutdown depend on this.
            end.pipe->close();
          },
          asio::detached);
    }
    context.run();
    EXPECT_TRUE(result.has_value());
    // The code -1 marks a session that never produced a result. The failures the tests expect use
    // the codes 1 and 2, so this one cannot be mistaken for them.
    return result.value_or(std::unexpected(SessionFailure{-1, "session did not end"}));
  }

  // Until the XML report task has handed the library back, polls are skipped; tests that count on a
  // poll wait for it first. The session starts the task right after the first update, so once a
  // ping is answered it is queued; the pool has one thread, so a job queued later ends after it.
  asio::awaitable<void> xml_report_returned(ServiceEnd& service) {
    // sync() reads exactly one message, so the caller must already have received all telemetry
    // sent so far.
    const bool synced = co_await service.sync();
    EXPECT_TRUE(synced);
    auto marker = blocking_.spawn([] {});
    (void)co_await marker.join();
    EXPECT_TRUE(xml_report_ran_);
  }

  // Atomic because the hook sets it on the pool's thread while the script reads it on the thread
  // that runs the io_context. It is not reset between runs.
  std::atomic<bool> xml_report_ran_{false};
  static constexpr std::string_view kPipe = "\\\\.\\pipe\\vexa-sensor-worker-4242";
  std::filesystem::path root_;
  std::unique_ptr<platform::NamedPipes> pipes_;
  std::unique_ptr<platform::KnownFolders> known_folders_;
  std::shared_ptr<FakeLibraryState> library_;
  std::unique_ptr<FakeLoader> loader_;
  runtime::ManualClock clock_;
  // The limit of one thread is part of the test logic: with a second thread the marker job in
  // xml_report_returned() could finish before the report task.
  runtime::BlockingPool blocking_{runtime::BlockingPoolOptions{.name = "session-test", .max_threads = 1}};
};

// An ended stream (nullopt) counts as "not telemetry", so callers can pass the result of receive()
// unchecked.
bool is_telemetry(const std::optional<link::WorkerMessage>& m) {
  return m && std::holds_alternative<link::Telemetry>(*m);
}
bool is_heartbeat(const std::optional<link::WorkerMessage>& m) {
  return m && std::holds_alternative<link::Heartbeat>(*m);
}

TEST_F(SessionTest, HandshakeInitTelemetryPingHeartbeatAndShutdown) {
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    auto init = co_await service.receive();
    const link::WorkerMessage want_init = link::InitSuccess{4};
    EXPECT_EQ(init, want_init);
    // The second update follows the first at once and carries the whole first message.
    auto first = co_await service.receive();
    EXPECT_TRUE(is_telemetry(first));
    if (is_telemetry(first)) {
      const auto& t = std::get<link::Telemetry>(*first).telemetry;
      EXPECT_TRUE(t.inventory.has_value());
      EXPECT_TRUE(t.details.has_value());
      // The live record carries the history so far, not just the newest entry: one timestamp in
      // this message and two in the one after the next poll.
      EXPECT_EQ(t.live.history_timestamps_ms.size(), 1u);
    }
    {
      const link::ServiceMessage message = link::Ping{};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_heartbeat(got));
    }
    // Without this wait the poll due at 5 s could be skipped. Only the heartbeat would then
    // arrive, and the second receive() below would have nothing to read.
    co_await xml_report_returned(service);
    // 5 s later: the periodic heartbeat and the next poll, in either order.
    clock_.advance(5s);
    auto a = co_await service.receive();
    auto b = co_await service.receive();
    EXPECT_TRUE((is_heartbeat(a) && is_telemetry(b)) || (is_telemetry(a) && is_heartbeat(b)));
    const auto& second = is_telemetry(a) ? a : b;
    if (is_telemetry(second)) {
      const auto& t = std::get<link::Telemetry>(*second).telemetry;
      // Nothing static has changed since the first message, so the inventory is left out of this
      // one.
      EXPECT_FALSE(t.inventory.has_value());
      EXPECT_EQ(t.live.history_timestamps_ms.size(), 2u);
    }
    {
      const link::ServiceMessage message = link::Shutdown{};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      // After Shutdown the worker sends nothing more and its end of the pipe closes.
      EXPECT_EQ(got, std::nullopt);
    }
  });
  EXPECT_TRUE(result.has_value());
  // The calls are read only after run() has returned, so the release of the library is among them.
  // The last two entries pin its order: shutdown first, then unload.
  const auto calls = library_->take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "init 0x184c0"), calls.end());
  EXPECT_EQ(calls.back(), "unload");
  EXPECT_EQ(calls[calls.size() - 2], "shutdown");
  // The first update refreshes no sensor; the second refreshes the four the cache then tracks.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "refresh_sensor 3"), 2);
}

TEST_F(SessionTest, ConnectionStateBringsAnUpdateAtOnceAndSetsTheInterval) {
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    (void)co_await service.receive();  // InitSuccess
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      // The wait comes before the state change because the update it should bring could otherwise
      // be skipped while the report task still holds the library.
      co_await xml_report_returned(service);
      const link::ServiceMessage message = link::SetConnectionState{true};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      // The answered ping shows that the worker is done with the update and is waiting again; only
      // then does moving the clock reach its newly set timer.
      const bool synced = co_await service.sync();
      EXPECT_TRUE(synced);
    }
    // One second is enough for a poll while connected. The two steps add up to 2 s, short of the 5
    // s heartbeat period, so the next message can only be telemetry.
    clock_.advance(1s);
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      const bool synced = co_await service.sync();
      EXPECT_TRUE(synced);
    }
    clock_.advance(1s);
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      const link::ServiceMessage message = link::Shutdown{};
      co_await service.send(message);
    }
  });
  EXPECT_TRUE(result.has_value());
}

TEST_F(SessionTest, SleepingStopsUpdatesButNotHeartbeatsAndWakingBringsOneAtOnce) {
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    (void)co_await service.receive();  // InitSuccess
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      const link::ServiceMessage message = link::SetSleepState{true};
      co_await service.send(message);
    }
    {
      // Messages are handled in order, so the heartbeat that answers this ping proves that the
      // sleep state has been taken in before the clock moves.
      const link::ServiceMessage message = link::Ping{};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_heartbeat(got));
    }
    // Three steps of 5 s cover three heartbeat periods and three poll periods. Telemetry from a
    // poll would turn up in place of an expected heartbeat.
    for (int i = 0; i < 3; ++i) {
      clock_.advance(5s);
      {
        auto got = co_await service.receive();
        EXPECT_TRUE(is_heartbeat(got)) << "only heartbeats while sleeping";
      }
    }
    {
      // The library has to be back before the worker wakes, or the update due at once could be
      // skipped. The clock does not move after this point, so the telemetry comes from waking and
      // not from a poll.
      co_await xml_report_returned(service);
      const link::ServiceMessage message = link::SetSleepState{false};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_telemetry(got));
    }
    {
      const link::ServiceMessage message = link::Shutdown{};
      co_await service.send(message);
    }
  });
  EXPECT_TRUE(result.has_value());
}

// Every desktop connection and disconnection reaches the worker; a client that connects and drops
// at will must not fill the worker's log: a few state lines a minute, then one count of the rest.
TEST_F(SessionTest, AConnectDropFloodCostsAFewStateLinesAMinute) {
  const auto log_file = root_ / "sensor_worker.log";
  // The log goes to a file inside the test's root, so the lines can be counted afterwards and
  // TearDown removes the file with the rest.
  log::init(log::Config{.file = log_file});
  // Ping and the heartbeat after whatever telemetry the state change brought.
  const auto settle = [](ServiceEnd& service) -> asio::awaitable<void> {
    const link::ServiceMessage ping = link::Ping{};
    co_await service.send(ping);
    // Unlike sync(), this passes over telemetry that arrives before the heartbeat. The bound of 8
    // messages keeps the loop finite if no heartbeat comes.
    for (int i = 0; i < 8; ++i) {
      auto got = co_await service.receive();
      if (!got || is_heartbeat(got)) break;
    }
  };
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    (void)co_await service.receive();
    (void)co_await service.receive();
    co_await xml_report_returned(service);
    for (int i = 0; i < 200; ++i) {
      // Even steps connect and odd steps disconnect, so each message is a real change of state.
      // The clock stands still throughout, which puts all 200 changes in the same minute.
      const link::ServiceMessage message = link::SetConnectionState{i % 2 == 0};
      co_await service.send(message);
      co_await settle(service);
    }
    // The next minute's first state line follows the count of the lines held back.
    clock_.advance(61s);
    {
      const link::ServiceMessage message = link::SetConnectionState{true};
      co_await service.send(message);
      co_await settle(service);
    }
    const link::ServiceMessage message = link::Shutdown{};
    co_await service.send(message);
    // What the worker still sends before it ends is read, so its writes never meet a closed pipe.
    while (co_await service.receive()) {}
  });
  EXPECT_TRUE(result.has_value()) << result.error().message;
  // The log is flushed and shut down before the file is opened, so that the count below does not
  // miss lines still held in memory.
  ASSERT_TRUE(log::flush_sync());
  log::shutdown();
  std::ifstream in(log_file);
  std::size_t state_lines = 0;
  std::vector<std::string> summaries;
  for (std::string line; std::getline(in, line);) {
    if (line.find("connection state updated") != std::string::npos) ++state_lines;
    if (line.find("suppressed") != std::string::npos) summaries.push_back(line);
  }
  // The first minute lets 10 of its 200 state lines through, and the change after the 61 s step
  // adds one: 10 + 1 = 11. The summary counts the remainder, 200 - 10 = 190.
  EXPECT_EQ(state_lines, 11u);
  // An assertion and not an expectation, because the next line reads summaries[0].
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_NE(summaries[0].find("suppressed 190 sensor worker state log lines"), std::string::npos) << summaries[0];
}

TEST_F(SessionTest, MalformedServiceFramesAreIgnored) {
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    (void)co_await service.receive();
    (void)co_await service.receive();
    const std::vector<std::vector<std::uint8_t>> bad = {{4}, {2, 2}, {1, 0}, {}};
    for (const auto& frame : bad) co_await service.send_bytes(frame);
    {
      // The heartbeat that answers this ping shows that the worker got past all the bad frames,
      // the empty one included, without ending or replying to them.
      const link::ServiceMessage message = link::Ping{};
      co_await service.send(message);
    }
    {
      auto got = co_await service.receive();
      EXPECT_TRUE(is_heartbeat(got));
    }
  });
  EXPECT_TRUE(result.has_value()) << "the pipe closing ends the session cleanly";
}

TEST_F(SessionTest, MismatchedEnvelopeGetsNoAnswer) {
  auto envelope = link::worker_link_handshake_envelope();
  // Both fields are changed, but the version alone decides the refusal. The package version
  // appears only in the bracketed part of the error text, and the next test shows that it does not
  // matter by itself.
  envelope.version = 2;
  envelope.package_version = "9.9.9";
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    const bool answered = co_await service.handshake(envelope);
    EXPECT_FALSE(answered);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (SessionFailure{
                1, "protocol mismatch: VersionMismatch { local: 1, remote: 2 } [local_pkg=1.2.3, remote_pkg=9.9.9]"}));
  EXPECT_TRUE(library_->take_calls().empty()) << "the library is not loaded";
}

TEST_F(SessionTest, EnvelopeDifferingOnlyInPackageVersionMatches) {
  auto envelope = link::worker_link_handshake_envelope();
  envelope.package_version = "0.0.1";
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake(envelope);
      EXPECT_TRUE(answered);
    }
    {
      const link::ServiceMessage message = link::Shutdown{};
      auto init = co_await service.receive();
      EXPECT_TRUE(init.has_value());
      co_await service.send(message);
      // Telemetry may already be on its way when Shutdown is sent, so the script reads until the
      // stream ends.
      while (co_await service.receive()) {}
    }
  });
  EXPECT_TRUE(result.has_value());
}

TEST_F(SessionTest, HandshakeFailures) {
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    // The clock may move only once the session waits on its deadline. An earlier advance would be
    // over before the timer was set, and the 5 s would then never pass.
    co_await clock_.until_waiting();  // the handshake deadline
    clock_.advance(5s);
    // The session ends on its own; the pipe stays open until it has.
    auto ended = co_await service.receive();
    EXPECT_FALSE(ended.has_value());
  });
  EXPECT_EQ(result.error(), (SessionFailure{1, "handshake timeout"}));

  // The script returns at once, so run() closes the pipe after the connection and before any frame
  // has been sent.
  result = run(WorkerArgs{}, [&](ServiceEnd&) -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(result.error(), (SessionFailure{1, "pipe closed before handshake"}));

  result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    const std::vector<std::uint8_t> garbage = {1, 2, 3};
    co_await service.send_bytes(garbage);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("malformed handshake: Decode(")) << result.error().message;

  auto both = link::worker_link_handshake_envelope();
  // Both signatures are wrong but the error names only the first, which pins the order in which
  // they are compared.
  both.primary_to_secondary_signature = std::string(64, 'a');
  both.secondary_to_primary_signature = std::string(64, 'b');
  result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    const bool answered = co_await service.handshake(both);
    EXPECT_FALSE(answered);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("protocol mismatch: PrimaryToSecondarySignatureMismatch { local: \""))
      << result.error().message;

  // The named pipe has no server, so opening it fails. Only the start of the message is compared,
  // since the rest depends on the host's error text.
  result = run(WorkerArgs{.pipe = "\\\\.\\pipe\\nobody-here"}, nullptr, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, 1);
  EXPECT_TRUE(result.error().message.starts_with("failed to open pipe: ")) << result.error().message;
}

TEST_F(SessionTest, LibraryThatCannotBeLoadedIsReportedWithCode2) {
  library_->load_error = 126;
  auto result = run(WorkerArgs{}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    {
      // The handshake still succeeds. The service then gets the detailed reason with the loader's
      // code 126, while the session's own result carries a shorter text and the exit code 2.
      auto got = co_await service.receive();
      EXPECT_EQ(got, link::WorkerMessage{
                         link::InitFailure{"Hwinfo::load failed: LibLoading(LoadLibraryExW { source: 126 })"}});
    }
  });
  EXPECT_EQ(result.error(), (SessionFailure{2, "failed to load HWiNFO"}));
}

TEST_F(SessionTest, LibraryThatFailsToInitialiseIsReleasedAndReportedWithCode2) {
  library_->init_result = -1;
  // Disabling NVML adds the bit 0x400000 to the base flags 0x184c0, which gives the 0x4184c0
  // expected in the init call below.
  auto result = run(WorkerArgs{.disable_nvml = true}, [&](ServiceEnd& service) -> asio::awaitable<void> {
    {
      const bool answered = co_await service.handshake();
      EXPECT_TRUE(answered);
    }
    {
      auto got = co_await service.receive();
      EXPECT_EQ(got, link::WorkerMessage{link::InitFailure{"hardware.init failed: Status(-1)"}});
    }
  });
  EXPECT_EQ(result.error(), (SessionFailure{2, "failed to init HWiNFO"}));
  const auto calls = library_->take_calls();
  // At least three calls are required first, because size() - 3 on a shorter list would wrap
  // around and index out of range.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "init 0x4184c0");
  // The library is shut down and unloaded even though its init call failed.
  EXPECT_EQ(calls[calls.size() - 2], "shutdown");
  EXPECT_EQ(calls.back(), "unload");
}

TEST(SessionTimestamps, HistoryStaysStrictlyRisingAndAtMost64Long) {
  system::Deque<std::uint64_t> history;
  // Each push repeats the time 1000, so every one after the first must take the newest entry plus
  // one: 1000, 1001, up to 1069 after 70 pushes. The newest stands at the front and the oldest six
  // are dropped, which leaves 1069 down to 1006.
  for (std::uint64_t i = 0; i < 70; ++i) push_history_timestamp(history, 1000);
  ASSERT_EQ(history.size(), 64u);
  for (std::size_t i = 0; i + 1 < history.size(); ++i) EXPECT_GT(history[i], history[i + 1]);
  EXPECT_EQ(history.front(), 1069u);
}

TEST(SessionTimestamps, WallClockSetBackStillAdvancesByTheElapsedTime) {
  UpdateTimestamps timestamps;
  const SteadyTime t0{};
  const WallTime wall(std::chrono::milliseconds(10'000'000));
  EXPECT_EQ(timestamps.next(t0, wall), 10'000'000u);
  // The wall clock has gone back an hour, so the result is the last value plus the steady time
  // elapsed: 10,000,000 + 1,000 ms.
  EXPECT_EQ(timestamps.next(t0 + 1s, wall - 1h), 10'001'000u);
  // Here the wall clock is ahead of the last value plus one second (13,600,000 against
  // 10,002,000), so it is used again.
  EXPECT_EQ(timestamps.next(t0 + 2s, wall + 1h), 10'000'000u + 3'600'000u);
  // A new object is needed, since the old one would go on from its last value. A wall time before
  // 1970 is negative and is clamped to 0 instead of wrapping to a huge unsigned number.
  UpdateTimestamps before_1970;
  EXPECT_EQ(before_1970.next(t0, WallTime(std::chrono::milliseconds(-5))), 0u);
}

}  // namespace
}  // namespace vexa::sensor_worker
