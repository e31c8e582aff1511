// The latency monitor as the service starts it: the probe found next to the service's executable,
// the real TCP table and real probe runs.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>

#include "common/ipc/server_message.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tcp_table.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::latency {
namespace {

using namespace std::chrono_literals;

// This machine's processes, but the running executable is the given one.
class ProcessesWithExecutable final : public platform::Processes {
 public:
  ProcessesWithExecutable(std::shared_ptr<platform::Processes> real, platform::WinPath executable)
      : real_(std::move(real)), executable_(std::move(executable)) {}
  platform::WinResult<std::vector<platform::ProcessEntry>> snapshot() override { return real_->snapshot(); }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override {
    return real_->open(pid, access);
  }
  platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                                     const platform::SpawnOptions& options) override {
    return real_->spawn(executor, options);
  }
  platform::WinResult<platform::WinPath> current_executable() override { return executable_; }
  std::uint32_t current_process_id() override { return real_->current_process_id(); }

 private:
  std::shared_ptr<platform::Processes> real_;
  platform::WinPath executable_;
};

// The built probe as a regular file at `to`: a second name of the same file where the folders share a
// file system (the probe is over 100 MB in a sanitizer build), else a copy.
void place_probe(const std::filesystem::path& to) {
  const auto built = std::filesystem::path(VEXA_BIN_DIR) / "latency_probe.exe";
  std::error_code linked;
  std::filesystem::create_hard_link(built, to, linked);
  if (linked) std::filesystem::copy_file(built, to);
}

class LatencyStartTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::Processes> processes_with_service_in(const std::filesystem::path& folder) {
    return std::make_shared<ProcessesWithExecutable>(real_processes_, drives_.to_windows(folder / "vexa_service.exe"));
  }

  TempFolder folder_;
  platform::host::DriveTable drives_{folder_.path()};
  std::shared_ptr<platform::Processes> real_processes_ =
      std::make_shared<platform::host::HostProcesses>(folder_.path());
  std::shared_ptr<platform::FileSystem> files_ = std::make_shared<platform::host::HostFileSystem>(folder_.path());
};

TEST_F(LatencyStartTest, ProbeCountsOnlyAsAFileBesideTheServiceExecutable) {
  const auto service_folder = folder_.path() / "service";
  std::filesystem::create_directories(service_folder);
  auto processes = processes_with_service_in(service_folder);
  EXPECT_EQ(find_latency_probe(*processes, *files_), std::nullopt);

  std::filesystem::create_directory(service_folder / "latency_probe.exe");
  EXPECT_EQ(find_latency_probe(*processes, *files_), std::nullopt);
  std::filesystem::remove(service_folder / "latency_probe.exe");

  // A link is refused even when it points at the real probe: it could point at any program.
  std::filesystem::create_symlink(std::filesystem::path(VEXA_BIN_DIR) / "latency_probe.exe",
                                  service_folder / "latency_probe.exe");
  EXPECT_EQ(find_latency_probe(*processes, *files_), std::nullopt);
  std::filesystem::remove(service_folder / "latency_probe.exe");

  place_probe(service_folder / "latency_probe.exe");
  EXPECT_EQ(find_latency_probe(*processes, *files_), drives_.to_windows(service_folder / "latency_probe.exe"));
}

// A game server on the built-in port, the game being this test process: the started monitor must
// find the connection in the real TCP table, run the real probe and report a measured value.
TEST_F(LatencyStartTest, MeasuresTheGamesServerConnectionWithTheRealProbe) {
  const auto service_folder = folder_.path() / "service";
  std::filesystem::create_directories(service_folder);
  place_probe(service_folder / "latency_probe.exe");

  // The game's server is this test's listener, or whatever already listens on the port: the probe
  // measures the connection either way.
  asio::io_context io;
  asio::ip::tcp::acceptor server(io);
  std::error_code ec;
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 8889);
  server.open(at.protocol(), ec);
  if (!ec) server.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) server.bind(at, ec);
  if (!ec) server.listen(asio::socket_base::max_listen_connections, ec);
  const std::error_code listening = ec;
  asio::ip::tcp::socket game(io);
  game.connect(at, ec);
  ASSERT_FALSE(ec) << "no connection to 127.0.0.1:8889 (" << ec.message()
                   << "); listening there: " << (listening ? listening.message() : "yes");

  runtime::Runtime rt{runtime::RuntimeOptions{"latency-start-test", 2}};
  runtime::CancellationToken shutdown;
  auto [loopback_tx, loopback_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
  auto [games_tx, games_rx] = runtime::make_channel<GamesSet>(kLatencyGamesCapacity);
  LatencyMonitorPlatform platform{processes_with_service_in(service_folder), files_,
                                  std::make_shared<platform::host::HostTcpTable>(folder_.path()), &rt.blocking_pool()};
  // A sanitizer build's probe takes seconds to start on a loaded machine, and the start counts
  // against the probe's deadline: the test's deadline only ends a probe that hangs.
  auto start = resolve_latency_probe_path(std::move(platform), std::move(loopback_tx), std::move(games_rx), shutdown,
                                          LatencyMonitorDurations{.tick_period = 20ms, .probe = {.deadline = 60s}});
  auto monitor = rt.spawn(std::move(start));

  GamesSet games{{"blackdesert64", real_processes_->current_process_id()}};
  auto sending = games_tx.send(std::move(games));
  ASSERT_TRUE(runtime::LocalSet().block_on(std::move(sending)).has_value());

  std::optional<float> measured;
  // Reports come every tick until one carries the measurement; the bounds only end a hung test.
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!measured && std::chrono::steady_clock::now() < until) {
    auto waiting = runtime::with_timeout(60s, loopback_rx.on_recv());
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    ASSERT_TRUE(got.has_value() && got->has_value());
    auto message = ipc::decode_server_message(***got);
    ASSERT_TRUE(message.has_value());
    const auto& values =
        std::get<ipc::game_metric::GameLatency>(std::get<ipc::server::LatencyOrFps>(*message).metrics).latency_ms;
    ASSERT_EQ(values.size(), 1u);
    measured = values.at("blackdesert64");
  }
  ASSERT_TRUE(measured.has_value());
  EXPECT_GT(*measured, 0.0f);
  EXPECT_LE(*measured, kMaxRttMs);

  shutdown.cancel();
  auto joining = monitor.join();
  EXPECT_TRUE(runtime::LocalSet().block_on(std::move(joining)).has_value());
}

}  // namespace
}  // namespace vexa::service::latency
