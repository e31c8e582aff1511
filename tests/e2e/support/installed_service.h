#pragma once
// vexa_service.exe installed into a temporary host root and driven through the host's service
// control manager, as end-to-end tests use it: the host tools run against that root, the service's
// log and status history are read from it, and the service process (if still running) and every
// other process of the root are killed and the root removed when the test ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/host/scm_manager.h"
#include "libs/platform/service_control.h"
#include "tests/support/root_command.h"
#include "tests/support/root_processes.h"

namespace vexa::e2e {

inline const std::string kBin = VEXA_BIN_DIR;

using ToolRun = vexa::testing::CommandRun;

class InstalledService {
 public:
  InstalledService() = default;
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;
  ~InstalledService() {
    if (scm_) {
      namespace svc = platform::svc;
      if (auto manager = scm_->open_manager(svc::kScManagerAllAccess)) {
        if (auto h = scm_->open_service(*manager, "VEXAService", svc::kServiceAllAccess)) {
          auto status = scm_->query_service_status(*h);
          if (status && status->process_id != 0) ::kill(static_cast<pid_t>(status->process_id), SIGKILL);
        }
      }
    }
    if (!root_.empty()) {
      // What the service started (its worker, helpers) and whatever the test ran in the root.
      stop_processes_of_root(root_);
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }

  // A fresh root named after `prefix` with the service installed (call under ASSERT_NO_FATAL_FAILURE).
  // With `own_folder` the service runs from a folder of its own in the root (a hard link, or a
  // copy, of the built one), so a test can put programs beside it (`installation_folder`).
  void install(const std::string& prefix, bool own_folder = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::path service = kBin + "/vexa_service.exe";
    if (own_folder) {
      std::filesystem::create_directories(installation_folder());
      ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(service, "vexa_service.exe"));
      service = installation_folder() / "vexa_service.exe";
    }
    const auto installed = run(kBin + "/vexa_host.exe install --service-binary " + service.string());
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    auto scm = platform::host::HostServiceControlManager::open(root_);
    ASSERT_TRUE(scm.has_value());
    scm_ = std::move(*scm);
  }
  // `sc.exe start VEXAService`, then RUNNING (call under ASSERT_NO_FATAL_FAILURE).
  void start() {
    const auto started = sc("start VEXAService");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    ASSERT_TRUE(wait_for_state(platform::svc::kRunning));
  }

  const std::filesystem::path& root() const { return root_; }
  // The service's own folder of `install(prefix, true)`.
  std::filesystem::path installation_folder() const { return root_ / "installed"; }
  // `program` as `name` in the installation folder: a hard link where the file system allows one
  // (a process's image path is the name it was started by), else a copy.
  void place_in_installation_folder(const std::filesystem::path& program, const std::string& name) const {
    const auto target = installation_folder() / name;
    std::error_code ec;
    std::filesystem::create_hard_link(program, target, ec);
    if (ec) std::filesystem::copy_file(program, target, ec);
    ASSERT_FALSE(ec) << "cannot place " << program << " as " << target << ": " << ec.message();
  }
  platform::host::HostServiceControlManager& scm() { return *scm_; }

  // A command line run with this root, its standard output and error together.
  ToolRun run(const std::string& command) const { return vexa::testing::run_on_root(root_, command); }
  ToolRun sc(const std::string& args) const { return run(kBin + "/sc.exe " + args); }

  std::filesystem::path product_folder() const { return root_ / "drives" / "C" / "ProgramData" / "VEXA"; }
  std::string service_log() const {
    std::ifstream in(product_folder() / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::uint32_t state() {
    namespace svc = platform::svc;
    auto manager = scm_->open_manager(svc::kScManagerAllAccess).value();
    auto h = scm_->open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    return scm_->query_service_status(h).value().status.current_state;
  }
  bool wait_for_state(std::uint32_t wanted, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (state() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (service_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The statuses the service itself reported, oldest first.
  std::vector<platform::ServiceStatus> reported_statuses() {
    std::vector<platform::ServiceStatus> reported;
    const auto history = scm_->status_history("VEXAService").value();
    for (const auto& entry : history)
      if (entry.source == "service") reported.push_back(entry.status);
    return reported;
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<platform::host::HostServiceControlManager> scm_;
};

// Each of `lines` appears in `log`, in this order.
inline ::testing::AssertionResult lines_in_order(const std::string& log, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = log.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n" << log;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vexa::e2e
