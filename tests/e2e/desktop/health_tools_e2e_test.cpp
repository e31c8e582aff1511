// The health page's own tools end to end: the real VEXA.exe on an installed root, the test acting
// as window `main`. The Windows Update check runs against the host's Update Agent; the Windows
// pages go through the host's shell, whose elevation prompt the test answers.
#include <openssl/evp.h>

#include <fstream>

#include <fmt/core.h>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_event_log.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_shell_settings.h"
#include "libs/platform/host/host_windows_update.h"
#include "libs/platform/host/host_wlan.h"
#include "libs/platform/host/sensor_library.h"
#include "libs/platform/host/token_table.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/fakes/fake_http_server.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace host = platform::host;

class HealthToolsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-health-tools-e2e"));
    ASSERT_NO_FATAL_FAILURE(prepare_root());
    host::UpdateAgentState agent;
    agent.updates = {{"KB1", "Cumulative update", false}, {"KB0", "Old", true}};
    agent.reboot_required = true;
    ASSERT_TRUE(host::set_update_agent_state(root_.root(), agent));
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  // What a fixture poses before the program starts.
  virtual void prepare_root() {}
  std::string invoke_text(const std::string& command, json::Value args = json::Value::object()) {
    auto got = main_->invoke(command, args, 60s);
    return got ? "ok " + got->dump() : "error " + got.error().dump();
  }
  static bool wait_for_file(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(file)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(HealthToolsE2e, SecondUpdateCheckDuringASearchIsBusyAndTheFirstCompletes) {
  host::FaultTable faults(root_.root());
  ASSERT_TRUE(faults.set_hold("wu", "search_complete", host::kHoldBefore));
  std::string first;
  std::thread searching([&] { first = invoke_text("check_windows_updates"); });
  // The first search is parked inside the agent: its permit is taken.
  const bool parked = wait_for_file(root_.root() / "faults" / "wu.search_complete.held");
  std::string second = parked ? invoke_text("check_windows_updates") : "";
  faults.clear("wu", "search_complete");
  searching.join();
  ASSERT_TRUE(parked) << root_.log();
  EXPECT_EQ(second, R"(ok {"state":"busy","updateCount":0,"rebootRequired":null})");
  EXPECT_EQ(first, R"(ok {"state":"completed","updateCount":1,"rebootRequired":true})");
  EXPECT_TRUE(root_.wait_for_log(
      "windows update check finished: WindowsUpdateCheck { state: Completed, update_count: 1, reboot_required: "
      "Some(true) }"))
      << root_.log();
}

TEST_F(HealthToolsE2e, UpdateCheckReportsADisabledServiceAndAFailedSearch) {
  host::FaultTable faults(root_.root());
  ASSERT_TRUE(faults.set("wu", "begin_search", 0x80070422, 1));
  EXPECT_EQ(invoke_text("check_windows_updates"), R"(ok {"state":"turnedOff","updateCount":0,"rebootRequired":true})");
  auto agent = host::update_agent_state(root_.root());
  agent.search_result_code = 4;
  ASSERT_TRUE(host::set_update_agent_state(root_.root(), agent));
  // The permit of the first check comes back when its worker ends, just after it answered.
  std::string failed;
  const auto until = std::chrono::steady_clock::now() + 30s;
  do failed = invoke_text("check_windows_updates");
  while (failed.find("busy") != std::string::npos && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(failed, R"(ok {"state":"failed","errorCode":4,"updateCount":1,"rebootRequired":true})");
}

TEST_F(HealthToolsE2e, WindowsPagesOpenThroughTheShellAndADeclinedElevationIsReported) {
  EXPECT_EQ(invoke_text("open_windows_update"), "ok null");
  EXPECT_EQ(invoke_text("open_system_recovery"), "ok null");
  ASSERT_TRUE(host::set_elevation_answer(root_.root(), false));
  EXPECT_EQ(invoke_text("open_restore_point_utility"),
            R"x(error "The operation was canceled by the user. (0x800704C7)")x");
  EXPECT_FALSE(fs::exists(root_.root() / "system_restore" / "rstrui.log"));
  ASSERT_TRUE(host::set_elevation_answer(root_.root(), true));
  EXPECT_EQ(invoke_text("open_restore_point_utility"), "ok null");
  EXPECT_TRUE(wait_for_file(root_.root() / "system_restore" / "rstrui.log"));

  const auto log = host::read_shell_log(root_.root());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], (host::ShellLogEntry{"open", "ms-settings:windowsupdate", "open"}));
  EXPECT_EQ(log[1], (host::ShellLogEntry{"open", "ms-settings:recovery", "open"}));
  EXPECT_EQ(log[2].answer, "declined");
  EXPECT_EQ(log[3].answer, "accepted");
  EXPECT_EQ(log[3].text, "rstrui.exe");
}

TEST_F(HealthToolsE2e, NetworkToolsListAdaptersAndClearWifiProfiles) {
  EXPECT_EQ(invoke_text("run_network_command", {{"cmd", "WifiProfileClear"}}),
            R"(ok {"message":"WiFi profile cleared","data":null})");
  const auto first = *platform::parse_guid("{5C0FFEE0-0000-4000-8000-000000000001}");
  ASSERT_TRUE(host::set_wlan_interfaces(root_.root(), {{first, "Wi-Fi", {"Home", "Office"}}}));
  ASSERT_TRUE(host::FaultTable(root_.root()).set("wlan", "delete_profile", 5, std::nullopt, "Office"));
  EXPECT_EQ(invoke_text("run_network_command", {{"cmd", "WifiProfileClear"}}),
            R"(error "Failed to delete profile 'Office' with status code: 5")");
  EXPECT_EQ(host::wlan_interfaces(root_.root())[0].profiles, (std::vector<std::string>{"Office"}));

  host::SimInterface down;
  down.luid = 0x7700000001;
  down.if_index = 4242;
  down.alias = "Cable";
  down.connected = false;
  ASSERT_TRUE(host::sim_add_interface(root_.root(), down).has_value());
  ASSERT_TRUE(host::sim_set_interface_details(root_.root(), down.luid, 6, "lan.example").has_value());
  ASSERT_TRUE(host::sim_add_address(root_.root(), down.luid, *host::parse_ip_address("10.1.2.3"), 8).has_value());
  auto info = main_->invoke("run_network_command", {{"cmd", {{"ShowIpInfo", nullptr}}}}, 60s);
  ASSERT_TRUE(info.has_value()) << info.error().dump();
  EXPECT_EQ((*info)["message"], "IP info");
  EXPECT_NE((*info)["data"].get<std::string>().find("Ethernet adapter Cable:\n\n Connection-specific DNS Suffix: "
                                                    "lan.example\n Media State: disconnected\n IPv4 Address: 10.1.2.3\n"
                                                    " Subnet mask: 255.0.0.0\n"),
            std::string::npos)
      << (*info)["data"].get<std::string>();
  EXPECT_TRUE(invoke_text("run_network_command", {{"cmd", "PingAll"}}).starts_with("error \"invalid args `cmd`"));
}

TEST_F(HealthToolsE2e, BatchFileRefusesUnknownGamesAndUnsafeFolders) {
  const auto out = root_.root() / "drives" / "C" / "bdo.bat";
  EXPECT_EQ(invoke_text("build_bat_file", {{"game", "BDO"}, {"gamePath", "C:\\BDO"}, {"outputPath", "C:\\bdo.bat"}}),
            R"(error "Unknown game.")");
  EXPECT_EQ(invoke_text("build_bat_file",
                        {{"game", "bdo"}, {"gamePath", "C:\\BDO\" & calc & \""}, {"outputPath", "C:\\bdo.bat"}}),
            R"(error "Invalid game path.")");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(invoke_text("get_game_paths", {{"game", "bdo "}}), R"(error "Unknown game.")");
}

// The root poses as an 8-core, 16-thread AMD part with two CCDs.
class HealthToolsOnAnAmdPartE2e : public HealthToolsE2e {
 protected:
  void prepare_root() override {
    platform::ProcessorTopologyModel model;
    model.vendor = platform::vendor_bytes_of("AuthenticAMD");
    for (unsigned i = 0; i < 8; ++i) model.cores.push_back({{{3ULL << (2 * i), 0}}, true, 0});
    model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0x00FF, 0}}});
    model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0xFF00, 0}}});
    ASSERT_TRUE(host::write_topology_file(root_.root(), model).has_value());
    // The sensor library reports the same part: one clock per thread, two threads on each core.
    json::Value readings = json::Value::array();
    for (int core = 0; core < 8; ++core)
      for (int thread = 0; thread < 2; ++thread)
        readings.push_back({{"type", 6},
                            {"index", core * 2 + thread},
                            {"label", fmt::format("Core {} T{} Effective Clock", core, thread)},
                            {"location", 13},
                            {"location_index", core},
                            {"location_index2", thread},
                            {"value", 4200.0},
                            {"valid", 1}});
    json::Value sensor = {{"name", "AMD Ryzen 7 5800X 8-Core Processor"},
                          {"name2", ""},
                          {"location", 11},
                          {"location2", 0},
                          {"readings", std::move(readings)}};
    json::Value sensors = {{"machine", false}, {"sensors", json::Value::array({std::move(sensor)})}};
    fs::create_directories(root_.root() / "sensors");
    std::ofstream(root_.root() / host::kSensorLibraryStateFile) << sensors.dump();
  }
  // The mask needs the processor facts the service reports once the program is connected.
  std::string build_batch(const std::string& game_path, const std::string& output) {
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + 60s;
    do answer = invoke_text("build_bat_file", {{"game", "bdo"}, {"gamePath", game_path}, {"outputPath", output}});
    while (answer == R"(error "Failed to get affinity.")" && std::chrono::steady_clock::now() < until);
    return answer;
  }
  std::string read_batch(const std::string& name) {
    std::ifstream in(root_.root() / "drives" / "C" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(HealthToolsOnAnAmdPartE2e, BatchFileStartsTheLauncherOnTheRecommendedCoresWithTheFolderWrittenLiterally) {
  ASSERT_EQ(build_batch("C:\\Games\\100% & more", "C:\\bdo.bat"), "ok null") << root_.log();
  EXPECT_EQ(read_batch("bdo.bat"),
            "chcp 65001 >nul || exit /b 1\r\n"
            "net session >nul 2>&1\r\n"
            "if %errorlevel% neq 0 (\r\n"
            "    powershell -Command \"Start-Process -FilePath '%~f0' -Verb RunAs\"\r\n"
            "    exit /b\r\n"
            ")\r\n"
            "cd /d \"C:\\Games\\100%% & more\" || exit /b 1\r\n"
            "Start \"\" /affinity 0x5550 \"BlackDesertLauncher.exe\"\r\n");
  // A Steam library's copy starts with the launcher's Steam switch.
  ASSERT_EQ(build_batch("C:\\Program Files (x86)\\Steam\\steamapps\\common\\BDO", "C:\\steam.bat"), "ok null");
  const std::string steam = read_batch("steam.bat");
  EXPECT_NE(steam.find("cd /d \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\BDO\" || exit /b 1\r\n"),
            std::string::npos)
      << steam;
  EXPECT_TRUE(steam.ends_with("/affinity 0x5550 \"BlackDesertLauncher.exe\" -Steam\r\n")) << steam;
}

TEST_F(HealthToolsE2e, EventLogClearingIsRefusedWithoutAnEnabledAdministratorsGroup) {
  const auto uid = std::to_string(::getuid());
  ASSERT_EQ(root_.service().run(kBin + "/vexa_host.exe token " + uid + " admin deny-only").exit_code, 0);
  EXPECT_EQ(invoke_text("clear_event_logs"), R"(error "access_denied")");
  EXPECT_TRUE(host::cleared_channels(root_.root()).empty());
  EXPECT_FALSE(root_.log().find("ClearEventLogs") != std::string::npos);
}

TEST_F(HealthToolsE2e, AdministratorsClearBothEventChannelsThroughTheService) {
  const auto uid = std::to_string(::getuid());
  ASSERT_EQ(root_.service().run(kBin + "/vexa_host.exe token " + uid + " admin enabled").exit_code, 0);
  // The request goes out once the program is connected to the service it starts.
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + 60s;
  do answer = invoke_text("clear_event_logs");
  while (answer == "error null" && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(answer, "ok null");
  const auto cleared_until = std::chrono::steady_clock::now() + 30s;
  while (host::cleared_channels(root_.root()).size() < 2 && std::chrono::steady_clock::now() < cleared_until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(host::cleared_channels(root_.root()), (std::vector<std::string>{"Application", "System"}));
}

TEST_F(HealthToolsE2e, NetworkResetRunsInTheServiceAndHoldsTheActionSlotUntilItEnds) {
  ASSERT_TRUE(main_->listen("network_admin_request_finished").has_value());
  ASSERT_TRUE(main_->listen("optimizer_failed").has_value());
  // Each netsh run of the reset takes a while, so the reset still holds the slot when the second
  // tool is asked for.
  fs::create_directories(root_.root() / "tools");
  std::ofstream(root_.root() / "tools" / "netsh.json")
      << R"({"runs": [{"steps": [{"delay_ms": 1500}], "exit_code": 0}]})";
  std::string queued;
  const auto until = std::chrono::steady_clock::now() + 60s;
  do queued = invoke_text("run_network_command", {{"cmd", "NetworkReset"}});
  while (queued == R"(error "service not connected")" && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(queued, R"(ok {"message":"Network admin request queued","data":null})") << root_.log();
  const std::string second = invoke_text("run_network_command", {{"cmd", "FlushDns"}});
  std::optional<shell::ReceivedEvent> finished;
  const auto done_until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < done_until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(done_until - std::chrono::steady_clock::now());
    auto e = main_->next_event(left);
    if (!e) break;
    if (e->event == "network_admin_request_finished" || e->event == "optimizer_failed") {
      finished = std::move(e);
      break;
    }
  }
  ASSERT_TRUE(finished) << root_.log();
  EXPECT_EQ(finished->event, "network_admin_request_finished") << finished->payload.dump();
  EXPECT_EQ(finished->payload, "");
  EXPECT_EQ(second, R"(error "Action already active")");
}

// The installers are scripts that note their start and end with a given code.
class RedistributablesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-redist-e2e"));
    tls_ = http::testing::make_self_signed_certificate(root_.root());
    server_ = std::make_unique<http::testing::FakeHttpServer>(tls_);
    server_->set_handler([this](const http::testing::RecordedRequest& r) {
      for (const auto& [target, body] : bodies_)
        if (r.target == target) return http::testing::FakeResponse{200, {}, body};
      return http::testing::FakeResponse{404, {}, "missing"};
    });
  }
  static std::string script(const std::string& name, int code) {
    // A Windows code wider than a byte is left in the root, as host programs leave theirs.
    std::string text = "#!/bin/sh\necho \"" + name + " $*\" >> \"$VEXA_HOST_ROOT/installers.log\"\n";
    if (code > 255)
      text += "mkdir -p \"$VEXA_HOST_ROOT/exit_codes\" && echo " + std::to_string(code) +
              " > \"$VEXA_HOST_ROOT/exit_codes/$$\"\n";
    return text + "exit " + std::to_string(code & 0xFF) + "\n";
  }
  static std::string sha256(const std::string& text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), text.data(), text.size());
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &n);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
    return hex;
  }
  // The test catalogue: each id's address on the fake and the digest of `digest_of` (its body).
  void catalogue(const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
    json::Value doc = json::Value::object();
    for (const auto& [id, target, digest_of] : rows)
      doc[id] = json::Value{{"url", server_->base_url() + target}, {"sha256", sha256(digest_of)}};
    const auto folder = root_.root() / "drives" / "C" / "ProgramData" / "VEXA";
    fs::create_directories(folder);
    std::ofstream(folder / "redistributables.test.json") << doc.dump();
  }
  void start() {
    program_ = std::make_unique<DesktopProcess>(
        root_.root(), std::vector<std::string>{}, -1,
        std::vector<std::string>{"VEXA_TEST_BRIDGE=1", "SSL_CERT_FILE=" + tls_.certificate_pem.string()});
    ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done", 30s)) << root_.log();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    ASSERT_TRUE(main_->listen("action_runs_changed").has_value());
  }
  // The settled run of the first snapshot that has one.
  json::Value settled_run() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto e = main_->next_event(left);
      if (!e) break;
      if (e->event == "action_runs_changed" && e->payload.contains("settled") && !e->payload["settled"].is_null())
        return e->payload["settled"];
    }
    ADD_FAILURE() << "no settled run; log:\n" << root_.log();
    return json::Value::object();
  }
  // Actions wait for the service connection the program sets up at its start.
  std::string install(const std::vector<std::string>& ids) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto got = main_->invoke("health_action",
                               {{"action", "install_redistributables"}, {"selectedIds", ids}, {"runId", "run-1"}}, 60s);
      if (got) return "ok " + got->dump();
      if (got.error() != "service not connected" || std::chrono::steady_clock::now() > until)
        return "error " + got.error().dump();
      std::this_thread::sleep_for(50ms);
    }
  }
  std::string installers_log() { return read_file(root_.root() / "installers.log"); }
  bool temp_folders_gone() {
    for (const auto& e : fs::recursive_directory_iterator(root_.root() / "drives" / "C" / "Users"))
      if (e.path().filename().string().starts_with(".tmp")) return false;
    return true;
  }

  DesktopRoot root_;
  http::testing::TlsFiles tls_;
  std::unique_ptr<http::testing::FakeHttpServer> server_;
  std::vector<std::pair<std::string, std::string>> bodies_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(RedistributablesE2e, TwoVerifiedInstallersRunInOrderElevatedAndTheRunSucceeds) {
  bodies_ = {{"/a.exe", script("vc2005", 0)}, {"/b.exe", script("dx", 3010)}};
  catalogue({{"vc2005_x86", "/a.exe", script("vc2005", 0)}, {"directx_web", "/b.exe", script("dx", 3010)}});
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(install({"vc2005_x86", "directx_web"}), "ok null");
  const auto run = settled_run();
  EXPECT_EQ(run["status"], "succeeded") << run.dump();
  EXPECT_EQ(installers_log(), "vc2005 /Q\ndx /Q\n");
  EXPECT_TRUE(temp_folders_gone());
  const auto shell_log = host::read_shell_log(root_.root());
  ASSERT_FALSE(shell_log.empty());
  EXPECT_EQ(shell_log.back().op, "runas");
  EXPECT_EQ(shell_log.back().text, "cmd.exe");
}

TEST_F(RedistributablesE2e, FailuresAreReportedAndNothingRunsBeforeEveryCheckPassed) {
  bodies_ = {{"/a.exe", script("first", 1603)}, {"/b.exe", script("second", 0)}, {"/bad.exe", script("bad", 0)}};
  catalogue({{"vc2005_x86", "/a.exe", script("first", 1603)},
             {"vc2005_x64", "/b.exe", script("second", 0)},
             {"vc2008_x86", "/gone.exe", ""},
             {"vc2008_x64", "/bad.exe", "another body"}});
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(install({"vc2005_x86", "vc2099"}), R"(error "unknown redistributable id")");

  struct Case {
    std::vector<std::string> ids;
    std::string details_prefix;
  };
  const std::vector<Case> cases = {
      {{"vc2005_x64", "vc2008_x86"},
       "download failed id=vc2008_x86 url=" + server_->base_url() + "/gone.exe: HTTP 404"},
      {{"vc2008_x64"}, "integrity verification failed for redistributable id=vc2008_x64: SHA-256 mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.ids), "ok null");
    const auto run = settled_run();
    EXPECT_EQ(run["status"], "failed") << run.dump();
    EXPECT_EQ(run["failure"]["message_id"], "ERROR_INSTALL_REDISTRIBUTABLES_FAILED") << run.dump();
    EXPECT_TRUE(run["failure"]["technical_details"].get<std::string>().starts_with(c.details_prefix)) << run.dump();
    EXPECT_EQ(installers_log(), "");
    EXPECT_TRUE(temp_folders_gone());
    ASSERT_TRUE(main_->invoke("acknowledge_action_run", {{"runId", "run-1"}}).has_value());
  }
  // The first installer fails: the second never runs, and its code is the one judged.
  EXPECT_EQ(install({"vc2005_x86", "vc2005_x64"}), "ok null");
  const auto run = settled_run();
  EXPECT_EQ(run["status"], "failed") << run.dump();
  EXPECT_EQ(run["failure"]["technical_details"],
            "install failed: cmd.exe exit code 1603 (0 success, 3010 success pending reboot)");
  EXPECT_EQ(installers_log(), "first /Q\n");
  EXPECT_TRUE(temp_folders_gone());
}

}  // namespace
}  // namespace vexa::e2e
