// sensor_worker.exe started for real against a temporary host root: the test creates the worker
// pipe, starts the program with --pipe, plays the service's side of the handshake and reads the
// worker's messages; the worker's log is read from C:\ProgramData\VEXA\sensor_worker.log.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/timer.h"
#include "tests/support/root_processes.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vexa::sensor_worker {
namespace {

using namespace std::chrono_literals;
namespace link = ipc::worker_link;

const std::string kBin = VEXA_BIN_DIR;

// Holds one temporary root, one pipe name and at most one worker process per test. The tests
// create the pipe themselves, call start_worker, and serve the pipe on a second thread while
// wait_for_exit watches the process.
class SensorWorkerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-sensor-worker-e2e-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ASSERT_TRUE(platform::host::prepare_host_root(root_).has_value());
    std::filesystem::create_directories(product_folder());
    // The process id in the name keeps test programs that run at the same time from using the same
    // pipe name.
    pipe_name_ = "\\\\.\\pipe\\vexa-sensor-worker-" + std::to_string(::getpid());
  }
  void TearDown() override {
    // child_ is -1 when nothing was started or the worker has already been reaped. kill(-1,
    // SIGKILL) would signal every process the user may signal, so this check must stay.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    stop_processes_of_root(root_);
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path product_folder() const { return root_ / "drives" / "C" / "ProgramData" / "VEXA"; }
  // Gives an empty string when the worker has not created its log.
  std::string worker_log() const {
    std::ifstream in(product_folder() / "sensor_worker.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void start_worker(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {kBin + "/sensor_worker.exe", "--pipe", pipe_name_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so they are taken only after the last string was
    // added: growing the vector later could move the strings and leave the pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"VEXA_HOST_ROOT=" + root_.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited value is dropped so that the environment holds the variable once, with the
      // root of this test.
      if (std::string_view(*e).starts_with("VEXA_HOST_ROOT=")) continue;
      env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns its error number directly, 0 meaning success. A failed ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(::posix_spawn(&child_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // The worker's exit code, or -1 when it has not ended within `limit`.
  int wait_for_exit(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // With WNOHANG waitpid returns 0 at once while the worker is still running, which lets the
      // loop watch the deadline.
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        // Once reaped, the process id may be given to another process, so it is forgotten here and
        // TearDown does not kill a stranger.
        child_ = -1;
        // Death by a signal also gives -1, the same value as running out of time.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    // child_ is kept on this path, so TearDown still kills and reaps the worker.
    return -1;
  }

  std::filesystem::path root_;
  std::string pipe_name_;
  pid_t child_ = -1;
};

// Reads whole frames from the service's end of the pipe.
struct Frames {
  platform::PipeStream& pipe;
  // Bytes received but not yet returned. One read can bring part of a frame or several frames, so
  // the surplus has to survive from one next() to the following one.
  std::vector<std::uint8_t> buffer;

  // Gives the payload of the next frame without its length, or nullopt when the pipe has closed or
  // failed; an unfinished frame is then lost.
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> next() {
    for (;;) {
      if (buffer.size() >= 4) {
        // The length is four bytes, highest first, and does not count itself: 00 00 01 02
        // announces 258 payload bytes, so the frame is complete at 262.
        const std::size_t n =
            (std::size_t{buffer[0]} << 24) | (std::size_t{buffer[1]} << 16) | (std::size_t{buffer[2]} << 8) | buffer[3];
        if (buffer.size() >= 4 + n) {
          std::vector<std::uint8_t> payload(buffer.begin() + 4, buffer.begin() + 4 + static_cast<std::ptrdiff_t>(n));
          // Removes just this frame, leaving the start of the next one at the front of the buffer.
          buffer.erase(buffer.begin(), buffer.begin() + 4 + static_cast<std::ptrdiff_t>(n));
          co_return payload;
        }
      }
      std::vector<std::uint8_t> chunk(65536);
      auto got = co_await pipe.read_some(chunk);
      if (!got || *got == 0) co_return std::nullopt;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }
};

// The payload is taken by value, so the coroutine owns it however long it is suspended. The pipe
// is a reference and must outlive the call.
asio::awaitable<void> send_frame(platform::PipeStream& pipe, std::vector<std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The counterpart of Frames: a payload of 258 bytes is preceded by 00 00 01 02.
  std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  auto written = co_await pipe.write_all(frame);
  // EXPECT and not ASSERT, because a failing ASSERT uses a plain return, which a coroutine does
  // not allow.
  EXPECT_TRUE(written.has_value());
}

TEST_F(SensorWorkerEndToEnd, StreamsTelemetryFromThisMachineAndExitsCleanlyOnShutdown) {
  asio::io_context context;
  auto pipes = platform::host::make_named_pipes(root_);
  // The pipe is created before the worker starts, so the worker finds it when it connects.
  auto server = std::move(pipes->create(context.get_executor(), pipe_name_, {}).value());
  start_worker({"--debug"});

  int telemetry_frames = 0;
  double memory_total_mb = 0.0;  // of the last telemetry frame
  bool report_after_first_telemetry = false;
  std::optional<link::WorkerMessage> init;
  bool shutdown_sent = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto connected = co_await server->wait_for_client();
        EXPECT_TRUE(connected.has_value());
        auto envelope = codec::encode_handshake_envelope(link::worker_link_handshake_envelope());
        co_await send_frame(*server, std::move(envelope));
        // One reader serves the whole conversation. A second one would miss bytes that the first
        // had already buffered.
        Frames frames{*server, {}};
        auto reply = co_await frames.next();
        EXPECT_TRUE(reply.has_value());
        if (!reply) co_return;
        auto remote = codec::decode_handshake_envelope(*reply);
        EXPECT_TRUE(remote && *remote == link::worker_link_handshake_envelope());
        auto first = co_await frames.next();
        if (!first) co_return;
        auto decoded = link::decode_worker_message(*first);
        if (decoded) init = *decoded;
        const auto connected_state = link::encode_service_message(link::SetConnectionState{true});
        co_await send_frame(*server, connected_state);
        // Only telemetry counts towards the two frames; other messages are decoded and passed
        // over. If the pipe closes early the coroutine ends and the checks on the counters fail.
        while (telemetry_frames < 2) {
          auto frame = co_await frames.next();
          if (!frame) co_return;
          auto message = link::decode_worker_message(*frame);
          EXPECT_TRUE(message.has_value()) << message.error().text();
          if (message && std::holds_alternative<link::Telemetry>(*message)) {
            ++telemetry_frames;
            memory_total_mb = std::get<link::Telemetry>(*message).telemetry.live.ram.total;
          }
        }
        // The XML report starts after the first update and saves its copy in the background.
        for (int i = 0; i < 200 && !report_after_first_telemetry; ++i) {
          report_after_first_telemetry = std::filesystem::exists(product_folder() / "hardware.xml");
          if (!report_after_first_telemetry) {
            // Waits on a timer of the context, which does not block its thread. At 200 rounds of
            // 25 ms the report file has about 5 seconds to appear.
            asio::steady_timer wait(co_await asio::this_coro::executor, 25ms);
            co_await wait.async_wait(asio::use_awaitable);
          }
        }
        const auto shutdown = link::encode_service_message(link::Shutdown{});
        co_await send_frame(*server, shutdown);
        shutdown_sent = true;
        // Keeps reading until the worker closes its end, so that messages it sends while shutting
        // down are still taken off the pipe.
        while (co_await frames.next()) {}
      },
      asio::detached);
  // The pipe is served on a second thread because wait_for_exit blocks this one. The time limit
  // ends the thread even if the worker never closes the pipe.
  std::thread runner([&] { context.run_for(30s); });
  const int code = wait_for_exit(30s);
  context.stop();
  // The coroutine writes the local variables checked below, so they may be read only after its
  // thread has ended.
  runner.join();

  ASSERT_TRUE(init.has_value());
  EXPECT_TRUE(std::holds_alternative<link::InitSuccess>(*init)) << link::debug_text(*init);
  EXPECT_EQ(telemetry_frames, 2);
  EXPECT_GT(memory_total_mb, 0.0);
  EXPECT_TRUE(report_after_first_telemetry);
  EXPECT_TRUE(shutdown_sent);
  EXPECT_EQ(code, 0);
  const auto log = worker_log();
  EXPECT_NE(log.find("INFO [sensor_worker_x86_64_pc_windows_msvc::platform::windows] sensor_worker starting - "
                     "version: 1.2.3, profile: " VEXA_BUILD_PROFILE ", pipe: " +
                     pipe_name_),
            std::string::npos)
      << log;
  // The texts are looked for one by one, in no fixed order, and the failing one is printed with
  // the whole log.
  for (const char* line :
       {"connected to pipe", "service handshake matched", "extra_bits=0x0)", "1st update completed at",
        "2nd update completed at", "poll interval changed: 5s -> 1s", "received Shutdown; exiting cleanly"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(SensorWorkerEndToEnd, MismatchedEnvelopeGetsNoAnswerAndExitCode1) {
  asio::io_context context;
  auto pipes = platform::host::make_named_pipes(root_);
  auto server = std::move(pipes->create(context.get_executor(), pipe_name_, {}).value());
  start_worker();
  // Starts as true, so the test fails if the coroutine never gets as far as reading the reply.
  bool answered = true;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        (void)co_await server->wait_for_client();
        auto envelope = link::worker_link_handshake_envelope();
        // The one field changed from a valid envelope. The log must name both sides of the
        // mismatch, local 1 and remote 2.
        envelope.version = 2;
        auto bytes = codec::encode_handshake_envelope(envelope);
        co_await send_frame(*server, std::move(bytes));
        Frames frames{*server, {}};
        // The worker closes the pipe without a word, which next() returns as nullopt.
        auto reply = co_await frames.next();
        answered = reply.has_value();
      },
      asio::detached);
  std::thread runner([&] { context.run_for(30s); });
  const int code = wait_for_exit(30s);
  context.stop();
  runner.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(code, 1);
  EXPECT_NE(worker_log().find("ERROR [sensor_worker_x86_64_pc_windows_msvc::platform::windows] worker exiting with "
                              "error (code=1): protocol mismatch: VersionMismatch { local: 1, remote: 2 } "
                              "[local_pkg=1.2.3, remote_pkg=1.2.3]"),
            std::string::npos)
      << worker_log();
}

TEST_F(SensorWorkerEndToEnd, AbsentVendorLibrarySendsInitFailureAndExitCode2) {
  std::filesystem::create_directories(root_ / "faults");
  // Written before the worker starts so that it is in place when the library is loaded. The number
  // comes back in the expected failure text as "source: 126".
  std::ofstream(root_ / "faults" / "sensor_library.load") << "126\n";
  asio::io_context context;
  auto pipes = platform::host::make_named_pipes(root_);
  auto server = std::move(pipes->create(context.get_executor(), pipe_name_, {}).value());
  start_worker();
  std::optional<link::WorkerMessage> first;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        (void)co_await server->wait_for_client();
        auto bytes = codec::encode_handshake_envelope(link::worker_link_handshake_envelope());
        co_await send_frame(*server, std::move(bytes));
        Frames frames{*server, {}};
        (void)co_await frames.next();
        // The second frame is the one of interest: the first, read and dropped above, is the
        // worker's handshake reply. A load failure is thus reported over a link that has already
        // been agreed.
        auto frame = co_await frames.next();
        if (frame) {
          auto decoded = link::decode_worker_message(*frame);
          if (decoded) first = *decoded;
        }
      },
      asio::detached);
  std::thread runner([&] { context.run_for(30s); });
  const int code = wait_for_exit(30s);
  context.stop();
  runner.join();
  // Code 2 sets this failure apart from the protocol mismatch, which ends with 1.
  EXPECT_EQ(code, 2);
  ASSERT_TRUE(first.has_value());
  const link::WorkerMessage want = link::InitFailure{"Hwinfo::load failed: LibLoading(LoadLibraryExW { source: 126 })"};
  EXPECT_EQ(*first, want);
}

TEST_F(SensorWorkerEndToEnd, CommandLineErrorsPrintAndExitWith1) {
  // No pipe is created and none is named, since the bad argument must end the program before it
  // needs one.
  const std::string line = "VEXA_HOST_ROOT='" + root_.string() + "' " + kBin + "/sensor_worker.exe --flags -7 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "invalid --flags '-7': invalid digit found in string\n");
  // A rejected command line leaves no log file behind; the message goes to the console alone.
  EXPECT_FALSE(std::filesystem::exists(product_folder() / "sensor_worker.log"));
}

}  // namespace
}  // namespace vexa::sensor_worker
