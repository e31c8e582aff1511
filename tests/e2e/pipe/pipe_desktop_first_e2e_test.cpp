// vexa_service.exe with a local client that holds the pipe on purpose: it opens the service pipe,
// passes the handshake, sends nothing, and reconnects the moment the service drops it at the idle
// limit (made short here). The product's own desktop program (the pipe client tool placed beside
// the service as VEXA.exe) must still be answered within a second, every time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using platform_windows::testing::TestClient;

// A client that holds the pipe without using it and reconnects at once whenever it loses it. Each
// connection it gets served (its handshake answered) is counted and announced.
class PipeHog {
 public:
  PipeHog(platform::NamedPipes& pipes, const asio::any_io_executor& executor)
      : thread_([this, &pipes, executor] { run(pipes, executor); }) {}
  ~PipeHog() {
    stop_ = true;
    thread_.join();
  }

  // Waits until it has been served more than `count` times and holds its connection now.
  bool wait_served_after(int count, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return served_ > count && holding_; });
  }
  int served() {
    std::lock_guard lock(mu_);
    return served_;
  }

 private:
  void run(platform::NamedPipes& pipes, const asio::any_io_executor& executor) {
    while (!stop_) {
      auto client = TestClient::open(pipes, executor, platform_windows::kServicePipePath);
      if (!client) continue;  // busy or between instances: again at once
      try {
        client->key_exchange();
        client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
        if (!client->read_frame(2s)) continue;  // refused while another client is served
        announce(true);
        // Keep-alives and telemetry come in; nothing goes out, until the service ends the connection.
        while (!stop_ && client->read_frame(1s)) {}
      } catch (const std::exception&) {
        // The pipe ended in the middle of the key exchange: a refused or taken-over connection.
      }
      announce(false);
    }
  }
  void announce(bool holding) {
    {
      std::lock_guard lock(mu_);
      if (holding) ++served_;
      holding_ = holding;
    }
    changed_.notify_all();
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  int served_ = 0;
  bool holding_ = false;
  std::thread thread_;
};

class DesktopFirst : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-desktop-first-e2e", true));
    std::ofstream(root() / "durations.json") << R"({"pipe.idle_limit": 300})";
    ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(e2e::kBin + "/pipe_client_tool.exe", "VEXA.exe"));
    ASSERT_NO_FATAL_FAILURE(start());
    platform_ = host::make_platform(root());
  }
  void TearDown() override { rt_.shutdown(); }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "pipe-desktop-first-e2e", .worker_threads = 2}};
};

// The milliseconds of " served-ms=N" in the tool's line, or -1.
long served_ms(const std::string& output) {
  const auto at = output.find("served-ms=");
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + 10, nullptr, 10);
}

TEST_F(DesktopFirst, TheDesktopProgramIsServedWithinASecondWhileAStrangerKeepsReconnecting) {
  PipeHog hog(*platform_.pipes, rt_.executor());
  // The stranger has been dropped at the idle limit and is back on the pipe.
  ASSERT_TRUE(hog.wait_served_after(1)) << service_log();
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(hog.wait_served_after(hog.served())) << "the stranger no longer gets the pipe back";
    const auto desktop = run((installation_folder() / "VEXA.exe").string() + " handshake --time-served");
    EXPECT_EQ(desktop.exit_code, 0) << desktop.output;
    EXPECT_NE(desktop.output.find("reply=service-envelope"), std::string::npos) << desktop.output;
    const long waited = served_ms(desktop.output);
    EXPECT_GE(waited, 0) << desktop.output;
    EXPECT_LT(waited, 1000) << desktop.output;
  }
  EXPECT_EQ(state(), svc::kRunning);
}

// How many sockets the process holds open.
std::size_t sockets_of(std::uint32_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

// Each take-over closes the stranger's instance while the service's receive loop waits for its
// next frame. The service gives that connection's socket back every time: after thirty take-overs
// it holds no more sockets than after the first (the stranger's churn at the idle limit makes the
// count move, so each look waits for a moment at or below it).
TEST_F(DesktopFirst, ThirtyTakeOversLeaveTheServiceNoMoreSocketsThanTheFirst) {
  auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
  auto service = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
  const std::uint32_t pid = scm().query_service_status(service).value().process_id;
  ASSERT_NE(pid, 0u);
  PipeHog hog(*platform_.pipes, rt_.executor());
  std::size_t after_first = 0;
  for (int take_over = 0; take_over < 30; ++take_over) {
    SCOPED_TRACE(take_over);
    ASSERT_TRUE(hog.wait_served_after(hog.served())) << "the stranger no longer gets the pipe back";
    const auto desktop = run((installation_folder() / "VEXA.exe").string() + " handshake");
    ASSERT_EQ(desktop.exit_code, 0) << desktop.output;
    ASSERT_TRUE(hog.wait_served_after(hog.served())) << "the stranger no longer gets the pipe back";
    if (take_over == 0) {
      after_first = sockets_of(pid);
      continue;
    }
    std::size_t now = sockets_of(pid);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (now > after_first && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      now = sockets_of(pid);
    }
    ASSERT_LE(now, after_first) << "sockets left open by the take-overs";
  }
  EXPECT_EQ(state(), svc::kRunning);
}

}  // namespace
}  // namespace vexa::service
