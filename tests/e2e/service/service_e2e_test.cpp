// vexa_service.exe against a temporary host root: installed with the host's installation step,
// started and stopped with sc.exe, its status history read from the service table and its log
// read from C:\ProgramData\VEXA\service.log.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/codec/record.h"
#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/sqlite.h"
#include "libs/runtime/store.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;

using e2e::kBin;
using e2e::lines_in_order;

class ServiceEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(install("vexa-service-e2e")); }

  void start_and_stop() {
    auto started = sc("start VEXAService");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    ASSERT_TRUE(wait_for_state(svc::kRunning));
    auto stopped = sc("stop VEXAService");
    ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
    ASSERT_TRUE(wait_for_state(svc::kStopped));
    ASSERT_TRUE(wait_for_log("service exiting"));
  }
};

TEST_F(ServiceEndToEnd, StartedByTheManagerRunsAndStopsInOrder) {
  start_and_stop();

  const auto log = service_log();
  const std::string profile = VEXA_BUILD_PROFILE;
  EXPECT_NE(
      log.find("WARN [vexa_service::platform::windows] VEXA Service starting - version: 1.2.3, profile: " + profile),
      std::string::npos)
      << log;
  const std::vector<std::string> in_order = {
      "INFO [vexa_service::platform::windows] received Stop signal",
      "INFO [vexa_service::host] notifying shutdown [already_shutdown=false]",
      "INFO [vexa_service] main future ended, updating service status",
      "INFO [vexa_service] joined frame monitor handle",
      "INFO [vexa_service] joined system monitor handle",
      "INFO [vexa_service] joined vpn handle",
      "INFO [vexa_service] joined program updater handle",
      "INFO [vexa_service] joined keep-alive handle",
      "INFO [vexa_service] joined latency-handle",
      "INFO [vexa_service] joined background-control handle",
      "INFO [vexa_service] joined background-isolation handle",
      "INFO [vexa_service] joined process-mask coordinator",
      "INFO [vexa_service] joined optimizer host handle",
      "INFO [vexa_service] cleanup finished successfully",
      "INFO [vexa_service] service exiting",
  };
  ASSERT_TRUE(lines_in_order(log, in_order));

  // Status history: RUNNING accepting 0x145, then STOP_PENDING with checkpoints 1 to 9 and a 5 s
  // hint accepting stop only, then STOPPED with exit code 0.
  const auto reported = reported_statuses();
  ASSERT_GE(reported.size(), 11u);
  const auto running =
      std::find_if(reported.begin(), reported.end(), [](const auto& s) { return s.current_state == svc::kRunning; });
  ASSERT_NE(running, reported.end());
  EXPECT_EQ(running->controls_accepted, 0x145u);
  std::uint32_t checkpoint = 0;
  for (auto it = running + 1; it != reported.end() && it->current_state == svc::kStopPending; ++it) {
    EXPECT_EQ(it->check_point, ++checkpoint);
    EXPECT_EQ(it->wait_hint_ms, 5000u);
    EXPECT_EQ(it->controls_accepted, svc::kAcceptStop);
  }
  EXPECT_EQ(checkpoint, 9u);
  EXPECT_EQ(reported.back().current_state, svc::kStopped);
  EXPECT_EQ(reported.back().win32_exit_code, 0u);
  EXPECT_EQ(reported.back().controls_accepted, 0u);
}

TEST_F(ServiceEndToEnd, UserControl130StopsTheServiceAnd131IsIgnored) {
  ASSERT_EQ(sc("start VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kRunning));
  EXPECT_EQ(sc("control VEXAService 131").exit_code, 0);
  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_EQ(sc("control VEXAService 130").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  EXPECT_TRUE(wait_for_log("received UserEvent 130"));
}

TEST_F(ServiceEndToEnd, StartedFromAShellPrintsErrorAndExitsWith1) {
  const auto result = run(kBin + "/vexa_service.exe");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Error: "), std::string::npos) << result.output;
  // The log exists (ProgramData is there) and holds the banner.
  EXPECT_NE(service_log().find("VEXA Service starting"), std::string::npos);
}

TEST_F(ServiceEndToEnd, CorruptDatabaseIsQuarantinedAndReplacedWithAMigratedOne) {
  {
    std::ofstream corrupt(product_folder() / "service.db", std::ios::binary);
    corrupt << std::string(8192, '\x5A');
  }
  start_and_stop();

  bool quarantined = false;
  for (const auto& entry : std::filesystem::directory_iterator(product_folder()))
    quarantined = quarantined || entry.path().filename().string().starts_with("service.db.corrupt-");
  EXPECT_TRUE(quarantined);
  const auto log = service_log();
  EXPECT_NE(log.find("quarantined corrupted SQLite database C:\\ProgramData\\VEXA\\service.db to "
                     "C:\\ProgramData\\VEXA\\service.db.corrupt-"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("zuzi vizur ledger migration version=1 service_source=Missing"), std::string::npos);

  auto database = store::Database::open(product_folder() / "service.db").value();
  EXPECT_EQ(database.default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
}

// A folder where the database file belongs can never be a live database: it is set aside with
// what it holds, like a corrupt file, and the service runs on a fresh database.
TEST_F(ServiceEndToEnd, FolderInPlaceOfTheDatabaseIsMovedAsideAndReplaced) {
  std::filesystem::create_directories(product_folder() / "service.db");
  { std::ofstream(product_folder() / "service.db" / "kept.txt") << "kept"; }
  start_and_stop();

  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(product_folder()))
    if (entry.path().filename().string().starts_with("service.db.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  std::string kept;
  std::getline(std::ifstream(aside[0] / "kept.txt"), kept);
  EXPECT_EQ(kept, "kept");
  const auto log = service_log();
  EXPECT_TRUE(lines_in_order(
      log, {"WARN [vexa_service] quarantined corrupted SQLite database C:\\ProgramData\\VEXA\\service.db to "
            "C:\\ProgramData\\VEXA\\service.db.corrupt-",
            "; rollback data remains available (cause: the database path is a folder, not a file)",
            "zuzi vizur ledger migration version=1 service_source=Missing"}))
      << log;
  EXPECT_EQ(log.find("shared SQLite database unavailable"), std::string::npos) << log;
  auto database = store::Database::open(product_folder() / "service.db");
  ASSERT_TRUE(database) << database.error().text;
  EXPECT_EQ(database->default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
}

// A database written by something else, whose tree table lacks its primary key (every run would
// add another row under the same key), counts as corrupt: set aside, and a fresh one is used.
TEST_F(ServiceEndToEnd, TreeTableWithoutItsPrimaryKeyIsQuarantinedAndReplaced) {
  {
    auto raw = sqlite::Database::open(product_folder() / "service.db").value();
    ASSERT_TRUE(
        raw.exec("CREATE TABLE tree_default (key BLOB NOT NULL, value BLOB NOT NULL);"
                 "INSERT INTO tree_default VALUES (CAST('lastSystem' AS BLOB), x'01'),"
                 " (CAST('lastSystem' AS BLOB), x'02')"));
  }
  start_and_stop();

  const auto log = service_log();
  EXPECT_NE(log.find("quarantined corrupted SQLite database C:\\ProgramData\\VEXA\\service.db to "
                     "C:\\ProgramData\\VEXA\\service.db.corrupt-"),
            std::string::npos)
      << log;
  auto database = store::Database::open(product_folder() / "service.db");
  ASSERT_TRUE(database) << database.error().text;
  EXPECT_EQ(database->default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
}

// What people look at while the service runs: sc.exe lists it and reports a stop under way, and
// the system shows its threads by name (ps -L, top -H).
TEST_F(ServiceEndToEnd, RunningServiceIsListedAndItsThreadsAreNamed) {
  ASSERT_EQ(sc("start VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kRunning));
  ASSERT_TRUE(wait_for_log("VEXA Service starting"));
  const auto listed = sc("query");
  EXPECT_NE(listed.output.find("SERVICE_NAME: VEXAService\nDISPLAY_NAME: VEXA Service\n"), std::string::npos)
      << listed.output;

  auto manager = scm().open_manager(svc::kScManagerConnect).value();
  auto service = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
  const auto pid = scm().query_service_status(service).value().process_id;
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  EXPECT_TRUE(names.contains("vexa_service.ex")) << "the first thread keeps the program's name";
  EXPECT_TRUE(names.contains("log-writer"));
  EXPECT_TRUE(names.contains("service-main"));
  EXPECT_GE(names.size(), 4u);

  const auto stopping = sc("stop VEXAService");
  EXPECT_EQ(stopping.exit_code, 0);
  EXPECT_NE(stopping.output.find("STOP_PENDING"), std::string::npos) << stopping.output;
  ASSERT_TRUE(wait_for_state(svc::kStopped));
}

TEST_F(ServiceEndToEnd, UnsupportedSchemaMarkerRunsTheServiceInDegradedMode) {
  {
    auto database = store::Database::open(product_folder() / "service.db").value();
    ASSERT_TRUE(database.default_tree().insert("liveBoostLedgerSchemaVersion", std::string(1, '\x02')));
  }
  start_and_stop();

  const auto log = service_log();
  EXPECT_NE(log.find("ERROR [vexa_service] shared SQLite database unavailable: zuzi vizur migration failed: "
                     "unsupported schema marker version"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN [vexa_service] shared SQLite database is unavailable; starting non-persistence features "
                     "in degraded mode"),
            std::string::npos);
  auto database = store::Database::open(product_folder() / "service.db").value();
  EXPECT_EQ(database.default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x02'));
}

TEST_F(ServiceEndToEnd, StoredVpnConfigurationIsReadInItsProtectedForm) {
  ipc::VpnInterfaceConfig config;
  config.listen_port = 51820;
  config.dns_servers = {"10.64.0.1"};
  {
    auto database = store::Database::open(product_folder() / "service.db").value();
    const auto blob = host::make_data_protection(root())->protect(codec::encode_to_vec(config)).value();
    ASSERT_TRUE(database.default_tree().insert("lastVpnConfig", std::span<const std::uint8_t>(blob)));
  }
  start_and_stop();
  EXPECT_NE(service_log().find("WARN [vexa_service] last vpn config was present!"), std::string::npos) << service_log();
}

TEST_F(ServiceEndToEnd, UndecodableStoredVpnConfigurationIsAbsentWithoutALogLine) {
  {
    auto database = store::Database::open(product_folder() / "service.db").value();
    ASSERT_TRUE(database.default_tree().insert("lastVpnConfig", std::string("\x05\x05\x05")));
  }
  start_and_stop();
  EXPECT_EQ(service_log().find("last vpn config"), std::string::npos) << service_log();
}

TEST_F(ServiceEndToEnd, WithoutTheProductFolderTheServiceRunsWithoutALog) {
  std::filesystem::remove_all(product_folder());
  ASSERT_EQ(sc("start VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kRunning));
  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  // The database may have created the folder meanwhile; the log stays closed for the whole run.
  EXPECT_FALSE(std::filesystem::exists(product_folder() / "service.log"));
  std::ifstream output(root() / "scm" / "logs" / "VEXAService.log");
  std::stringstream s;
  s << output.rdbuf();
  EXPECT_NE(s.str().find("Error writing log: "), std::string::npos) << s.str();
}

}  // namespace
}  // namespace vexa::service
