// vexa_service.exe supervising its sensor worker for real: the service is installed in a folder of
// its own in the root, beside which the test puts the worker it wants the service to find (a worker that dies right
// after its start, or the real worker started late), and its log, pipe and database are read
// from the temporary host root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using platform_windows::testing::TestClient;

using e2e::kBin;

class ServiceSensorWorkerEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void TearDown() override { rt_.shutdown(); }

  std::uint32_t service_pid() {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    return scm().query_service_status(h).value().process_id;
  }

  // The service answers a desktop client's key exchange and handshake.
  bool pipe_served() {
    auto platform = host::make_platform(root());
    auto client = TestClient::open_when_served(*platform.pipes, rt_.executor(), platform_windows::kServicePipePath);
    if (!client) return false;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    return client->read_frame().has_value();
  }

  std::vector<std::string> lines_with(const std::string& needle) const {
    std::vector<std::string> found;
    std::istringstream log(service_log());
    for (std::string line; std::getline(log, line);)
      if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "worker-e2e", .worker_threads = 2}};
};

// A worker that exits right after InitSuccess: restarted with growing pauses until the restart
// limit, then monitoring stops with one ERROR line and a WARN that names when the worker is tried
// again, while the service goes on serving its pipe, and `lastSystem` is still saved when the
// service is stopped.
TEST_F(ServiceSensorWorkerEndToEnd, AWorkerThatDiesAfterItsStartIsGivenUpAndTheServiceGoesOn) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-worker-e2e", true));
  ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(kBin + "/scripted_sensor_worker.exe", "sensor_worker.exe"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Back-offs 200 ms to 5 s: about 26 s of pauses before the limit.
  ASSERT_TRUE(wait_for_log("worker restart limit exceeded", 120s)) << service_log();

  std::vector<int> pauses;
  const std::regex pause(R"(backoff_ms=(\d+)\])");
  for (const auto& line : lines_with("applying worker restart backoff")) {
    std::smatch m;
    if (std::regex_search(line, m, pause)) pauses.push_back(std::stoi(m[1]));
  }
  EXPECT_EQ(pauses, (std::vector<int>{200, 400, 800, 1600, 3200, 5000, 5000, 5000, 5000}));
  EXPECT_EQ(lines_with("starting sensor worker [pipe_name=").size(), 11u);
  // Writes to a worker that has just died are errors of their own; about the restarts there is one.
  const auto errors = lines_with(" ERROR [vexa_service::system_monitor::windows::worker_manager] worker restart");
  ASSERT_EQ(errors.size(), 1u) << service_log();
  EXPECT_NE(errors[0].find("worker restart limit exceeded [consecutive_failures=11, max_attempts=10"),
            std::string::npos);
  EXPECT_TRUE(lines_with(" ERROR [vexa_service::system_monitor::windows::actor]").empty()) << service_log();

  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_TRUE(pipe_served());
  EXPECT_TRUE(wait_for_log("sensor worker given up; trying it again in 30000ms [give_ups=1]")) << service_log();

  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  // The whole rest of the run is in the log now: the stop came before the retry 30 s after the
  // give-up, so no worker was started after the limit.
  EXPECT_EQ(lines_with("starting sensor worker [pipe_name=").size(), 11u) << service_log();
  auto database = store::Database::open(product_folder() / "service.db");
  ASSERT_TRUE(database.has_value());
  auto stored = database->default_tree().get("lastSystem");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->has_value()) << "lastSystem saved at the stop";
}

// Another process connects to the worker pipe before the worker does: the service refuses it and
// logs it, and the real worker (started half a second late here) still connects.
TEST_F(ServiceSensorWorkerEndToEnd, AnotherProcessOnTheWorkerPipeIsRefusedAndTheWorkerStillConnects) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-worker-pipe-e2e", true));
  {
    std::ofstream late(installation_folder() / "sensor_worker.exe");
    late << "#!/bin/sh\nsleep 0.5\nexec '" << kBin << "/sensor_worker.exe' \"$@\"\n";
  }
  ::chmod((installation_folder() / "sensor_worker.exe").c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string worker_pipe = "\\\\.\\pipe\\vexa-sensor-worker-" + std::to_string(service_pid());
  auto platform = host::make_platform(root());
  std::unique_ptr<platform::PipeClient> squatter;
  for (int i = 0; i < 2000 && !squatter; ++i) {
    if (auto opened = platform.pipes->open(rt_.executor(), worker_pipe, {}))
      squatter = std::move(*opened);
    else
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(squatter) << "the worker pipe was never there to take";
  EXPECT_TRUE(wait_for_log(
      "refused worker pipe client: not the spawned worker [client_pid=" + std::to_string(::getpid()) + ","))
      << service_log();
  EXPECT_TRUE(wait_for_log("sensor worker started successfully [num_sensors=", 60s)) << service_log();
  EXPECT_TRUE(lines_with("sensor worker startup failed").empty()) << service_log();
  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
}

}  // namespace
}  // namespace vexa::service
