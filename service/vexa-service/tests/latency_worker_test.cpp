// The probe runner against real child processes: the real latency_probe.exe on loopback, and small
// shell stand-ins that print, fail, flood their output or hang.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/local_set.h"
#include "service/vexa-service/src/latency/worker.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::latency {
namespace {

using namespace std::chrono_literals;

// The result as text, so that failures read well.
std::string describe(const std::expected<float, std::string>& result) {
  return result ? "value " + std::to_string(*result) : "error \"" + result.error() + '"';
}

const platform::IpAddress kLoopback = platform::Ipv4Address{127, 0, 0, 1};

class LatencyWorkerTest : public ::testing::Test {
 protected:
  // A stand-in probe: a shell script with `body`.
  platform::WinPath script(std::string_view name, std::string_view body) {
    const auto path = folder_.path() / name;
    {
      std::ofstream out(path);
      out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return drives_.to_windows(path);
  }

  std::expected<float, std::string> measure(const platform::WinPath& probe, ProbeRunnerLimits limits = {},
                                            ProbeMode mode = ProbeMode::Tcp, std::uint16_t port = 8889) {
    auto path = probe;
    auto run = measure_round_trip(processes_, std::move(path), kLoopback, mode, port, limits);
    auto result = runtime::LocalSet().block_on(std::move(run));
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : std::unexpected(std::string("the run was cancelled"));
  }

  TempFolder folder_;
  platform::host::DriveTable drives_{folder_.path()};
  std::shared_ptr<platform::Processes> processes_ = std::make_shared<platform::host::HostProcesses>(folder_.path());
};

TEST_F(LatencyWorkerTest, StandInsAreJudgedByExitCodeOutputAndRange) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::expected<float, std::string> want;
  };
  const Case cases[] = {
      {"value", "echo 12.5", 12.5f},
      {"value_and_noise_on_stderr", "echo 'attempt 1 failed' >&2; echo ' 7 '", 7.0f},
      {"zero", "echo 0",
       std::unexpected(
           std::string("rejecting invalid RTT value from latency_probe: 0 ms (must be finite and within (0, 60000])"))},
      {"empty", "exit 0",
       std::unexpected(std::string("failed to parse latency_probe output '': cannot parse float from empty string"))},
      {"all_attempts_failed", "echo '  all measurement attempts failed ' >&2; exit 3",
       std::unexpected(std::string("latency_probe exited with code Some(3): all measurement attempts failed"))},
      {"stderr_over_cap", "head -c 70000 /dev/zero | tr '\\0' x >&2; echo 5",
       std::unexpected(std::string("latency_probe output exceeded the 65536 byte cap"))},
      {"stdout_exactly_at_cap", "head -c 65534 /dev/zero | tr '\\0' ' '; echo 9", 9.0f},
      {"stdout_one_byte_over_cap", "head -c 65535 /dev/zero | tr '\\0' ' '; echo 9",
       std::unexpected(std::string("latency_probe output exceeded the 65536 byte cap"))},
      {"stdout_flood_that_never_ends", "exec yes 1",
       std::unexpected(std::string("latency_probe output exceeded the 65536 byte cap"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(measure(script(std::string(c.name) + ".exe", c.body))), describe(c.want));
  }
}

TEST_F(LatencyWorkerTest, HangingProbeIsKilledAtTheDeadline) {
  const auto pid_file = folder_.path() / "pid";
  const auto probe = script("hang.exe", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(measure(probe, ProbeRunnerLimits{.deadline = 300ms})),
            "error \"latency_probe subprocess timed out\"");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Killed and reaped: the id names no process any more.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(LatencyWorkerTest, ProbeThatClosesItsStreamsButKeepsRunningTimesOut) {
  const auto probe = script("silent.exe", "exec >&- 2>&-; sleep 30");
  EXPECT_EQ(describe(measure(probe, ProbeRunnerLimits{.deadline = 200ms})),
            "error \"latency_probe subprocess timed out\"");
}

TEST_F(LatencyWorkerTest, MissingProbeFailsToSpawn) {
  const auto missing = drives_.to_windows(folder_.path() / "latency_probe.exe");
  EXPECT_EQ(describe(measure(missing)), "error \"failed to spawn latency_probe: " +
                                            platform::os_error_text(platform::WinError{platform::win::kFileNotFound}) +
                                            '"');
}

// The real probe starts a sanitised program: on a loaded machine its start alone can outlast the
// product's deadline, which is not what these tests are about.
constexpr ProbeRunnerLimits kRealProbeLimits{.deadline = 60s};

TEST_F(LatencyWorkerTest, RealProbeMeasuresALoopbackListener) {
  const std::filesystem::path program = std::filesystem::path(VEXA_BIN_DIR) / "latency_probe.exe";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is built with the whole tree";
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();

  auto rtt = measure(drives_.to_windows(program), kRealProbeLimits, ProbeMode::Tcp, port);
  ASSERT_TRUE(rtt.has_value()) << rtt.error();
  EXPECT_GT(*rtt, 0.0f);
  EXPECT_LE(*rtt, kMaxRttMs);
}

TEST_F(LatencyWorkerTest, RealProbeAgainstAClosedPortReportsItsExitCode) {
  const std::filesystem::path program = std::filesystem::path(VEXA_BIN_DIR) / "latency_probe.exe";
  ASSERT_TRUE(std::filesystem::exists(program));
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    port = listener.local_endpoint().port();
  }
  auto rtt = measure(drives_.to_windows(program), kRealProbeLimits, ProbeMode::Tcp, port);
  ASSERT_FALSE(rtt.has_value());
  EXPECT_TRUE(rtt.error().starts_with("latency_probe exited with code Some(3): ")) << rtt.error();
}

TEST_F(LatencyWorkerTest, RunStoresAcceptedValuesKeepsTheLastOnFailureAndAlwaysClearsInFlight) {
  auto state = std::make_shared<GameProbeState>();
  const auto run_once = [&](const platform::WinPath& probe) {
    ASSERT_TRUE(state->try_begin_probe());
    ProbeRun run{probe, state, 8889, ProbeMode::Tcp, kLoopback};
    auto task = run_latency_probe(processes_, std::move(run), ProbeRunnerLimits{});
    ASSERT_TRUE(runtime::LocalSet().block_on(std::move(task)).has_value());
    EXPECT_FALSE(state->in_flight.load());
  };
  run_once(script("first.exe", "echo 31.25"));
  EXPECT_EQ(state->last_rtt(), 31.25f);
  run_once(script("failing.exe", "exit 3"));
  EXPECT_EQ(state->last_rtt(), 31.25f);
  run_once(script("negative.exe", "echo -3"));
  EXPECT_EQ(state->last_rtt(), 31.25f);
  run_once(drives_.to_windows(folder_.path() / "gone.exe"));
  EXPECT_EQ(state->last_rtt(), 31.25f);
  run_once(script("second.exe", "echo 60000"));
  EXPECT_EQ(state->last_rtt(), 60000.0f);
}

}  // namespace
}  // namespace vexa::service::latency
