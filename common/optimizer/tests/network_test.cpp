// The network tools against the host: WMI method calls on the simulated adapters and DNS cache,
// and the netsh / ipconfig stand-ins started from the root's system folder, playing scenarios.

#include "common/optimizer/network.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/host/wmi.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "tests/support/root_processes.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::host::HostWmi;
using platform::host::tool_run;
using Json = nlohmann::ordered_json;

// Views the text as bytes without copying, with the length taken from the view, so both strings
// must stay alive until the call returns.
std::string bytes_summary(std::string_view out, std::string_view err) {
  return output_failure_summary(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
                                std::span(reinterpret_cast<const std::uint8_t*>(err.data()), err.size()));
}

TEST(NetworkOutputSummary, KeepsNonEmptyTrimmedLinesAndCutsAtWholeCharacters) {
  const std::string long_line(500, 'x');
  // 199 ASCII bytes then a two-byte character that would end past byte 200.
  const std::string straddling = std::string(199, 'a') + "\xC3\xA9" + "tail";
  // The limit covers the text before the dots: 500 bytes are cut to 200 and "..." follows, 203 in
  // all. In the straddling case the two-byte character would end at byte 201, so it is dropped
  // whole and 199 bytes remain before the dots.
  struct Case {
    std::string_view name;
    std::string out, err, want;
  } const cases[] = {
      {"windows line ends and blank lines", "\r\n  first  \r\n\r\n\tsecond\r\n", "\r\n", "first | second"},
      {"stdout then stderr", "out line\n", "err line\n", "out line | err line"},
      {"nothing printed", "", "", ""},
      {"one 500-byte line", long_line, "", std::string(200, 'x') + "..."},
      {"a character across the limit", straddling, "", std::string(199, 'a') + "..."},
      {"invalid bytes replaced", "bad \xFF byte", "", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since all cases share the one expectation below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_summary(c.out, c.err), c.want);
  }
}

// The error is built from the bare text; message() puts the prefix of its kind in front. The
// longer messages expected further down are made up in the same way.
TEST(NetworkRunError, AdapterRestartFailureReadsWithThePrefixOfItsVariant) {
  const auto e = OptimizerRunError::with_text(OptimizerRunError::Kind::NetworkAdminRequestFailed, "Restart returned 5");
  EXPECT_EQ(e.message(), "Failed to execute network admin request: Restart returned 5");
}

// Each test gets its own root, simulated WMI and tools. wmi_ and tools_.wmi are the same object,
// so rows, return values and faults set through wmi_ are what the code under test sees.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"netsh.exe", "ipconfig.exe"});
    tools_.wmi = wmi_;
    tools_.processes = std::make_shared<platform::host::HostProcesses>(root_.path());
    // The pool is passed as a plain pointer and stays owned by the fixture, so it has to outlive
    // the work started through tools_.
    tools_.pool = &pool_;
    tools_.system_folder = platform::WinPath("C:\\Windows\\System32");
    tools_.exit_poll_interval = 2ms;
    // The DNS cache class is there for every test; adapters are not, so a test that restarts them
    // calls set_adapters first.
    ASSERT_TRUE(wmi_->set_class(kStandardCimv2, dns_cache()));
  }
  void TearDown() override { log::shutdown(); }

  // The class has no rows. Clear is called on the class itself, so its recorded path holds no key
  // and calls() lists it as plain "Clear".
  static platform::host::WmiClassData dns_cache() {
    return {
        "MSFT_DNSClientCache", {{"Entry", platform::cim::kString}}, {}, {{"Clear", true, 0, {}, Json::object()}}, {}};
  }
  // Adapters as rows: {DeviceID, Name, ConnectorPresent, HardwareInterface, State}.
  void set_adapters(std::vector<Json> rows) {
    using platform::cim::kBoolean, platform::cim::kString, platform::cim::kUInt32;
    // Disable and Enable also change the row they are called on, to State 3 and State 2, while
    // Restart leaves it alone. This lets a test read from the row whether an adapter was brought
    // back. DeviceID is the key by which a row is addressed.
    platform::host::WmiClassData data{"MSFT_NetAdapter",
                                      {{"DeviceID", kString},
                                       {"Name", kString},
                                       {"ConnectorPresent", kBoolean},
                                       {"HardwareInterface", kBoolean},
                                       {"State", kUInt32}},
                                      std::move(rows),
                                      {{"Restart", false, 0, {}, Json::object()},
                                       {"Disable", false, 0, {}, Json{{"State", 3}}},
                                       {"Enable", false, 0, {}, Json{{"State", 2}}}},
                                      "DeviceID"};
    ASSERT_TRUE(wmi_->set_class(kStandardCimv2, data));
  }
  // The defaults describe an adapter that gets restarted. One flag sets both ConnectorPresent and
  // HardwareInterface, so the two never differ in these tests.
  static Json adapter(std::string id, std::string name, bool hardware = true, int state = 2) {
    return Json{{"DeviceID", id},
                {"Name", name},
                {"ConnectorPresent", hardware},
                {"HardwareInterface", hardware},
                {"State", state}};
  }
  // "Method on key" for each call, in order.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& c : wmi_->method_calls()) {
      // The key is what stands between the quotes at the end of the path. For X="A" the size is 5
      // and the first quote is at 2, so the substring starts at 3 and has length 5 - 2 - 2 = 1:
      // the "A". A path without a quote leaves just the method name.
      const auto quote = c.object_path.find('"');
      out.push_back(c.method + (quote == std::string::npos
                                    ? std::string()
                                    : " " + c.object_path.substr(quote + 1, c.object_path.size() - quote - 2)));
    }
    return out;
  }
  std::vector<std::string> tool_calls() {
    std::vector<std::string> out;
    // No tool is named here, so netsh and ipconfig runs come back in one list; the tool's name
    // opens each line to tell them apart.
    for (const auto& run : platform::host::tool_runs(root_.path())) {
      std::string line = run.tool;
      for (const auto& a : run.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }
  template <typename T>
  T run(asio::awaitable<T> work) {
    // Drives the coroutine to its end before returning, so the tests can stay ordinary functions.
    auto done = runtime::LocalSet().block_on(std::move(work));
    // ASSERT_TRUE works only in functions that return void, so a function with a result has to use
    // EXPECT_TRUE.
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  std::expected<void, OptimizerRunError> request(ipc::NetworkAdminRequest r) {
    return run(run_network_admin_request(tools_, r));
  }
  std::expected<void, OptimizerRunError> command(std::string program, std::vector<std::string> args) {
    return run(run_network_admin_command(tools_, std::move(program), std::move(args)));
  }
  void scenario(std::string_view tool, std::vector<Json> runs) {
    ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), tool, Json{{"runs", std::move(runs)}}));
  }
  // Gives text for both outcomes, so a call that unexpectedly succeeds shows up as "success" in
  // the comparison instead of reading an error that is not there.
  static std::string failure(const std::expected<void, OptimizerRunError>& r) {
    return r ? std::string("success") : r.error().message();
  }

  // The order matters: wmi_ is initialised from root_.path(), so root_ must be declared before it.
  platform::host::testing::TempRoot root_;
  std::shared_ptr<HostWmi> wmi_ = std::make_shared<HostWmi>(root_.path());
  runtime::BlockingPool pool_;
  NetworkTools tools_;
};

TEST_F(NetworkTest, DnsCacheClearCallsTheClassMethodOnce) {
  ASSERT_TRUE(clear_dns_client_cache(*wmi_));
  EXPECT_EQ(calls(), std::vector<std::string>{"Clear"});
}

TEST_F(NetworkTest, DnsCacheClearIgnoresTheMethodsOwnReturnValue) {
  // 87 is what the method itself returns; the WMI call still went through, and only that decides
  // the result. For the adapters' Restart a non-zero return value does count as a failure.
  ASSERT_TRUE(wmi_->set_method_return_value(kStandardCimv2, "MSFT_DNSClientCache", "Clear", 87));
  EXPECT_TRUE(clear_dns_client_cache(*wmi_));
}

TEST_F(NetworkTest, FlushDnsWithoutWmiReturnsTheWmiErrorAndRunsNothingElse) {
  // The fault hits the connection, before a method can be called. The empty tool list below shows
  // that ipconfig is not used as a substitute.
  ASSERT_TRUE(wmi_->add_fault({"ConnectServer", "*", platform::wbem::kRpcServerUnavailable}));
  const auto text = failure(request(ipc::NetworkAdminRequest::FlushDns));
  EXPECT_EQ(text,
            "Failed to execute network admin request: " + wmi_error({platform::wbem::kRpcServerUnavailable}).text());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(tool_calls().empty());
}

TEST_F(NetworkTest, AdaptersRestartOneByOneFallingBackToDisableAndEnable) {
  // Four rows, two candidates: V is ruled out by its hardware flags and D by State 3, which leaves
  // A and B for the "Found 2 adapters" line.
  set_adapters({adapter("A", "Ethernet"), adapter("V", "vEthernet", false), adapter("D", "Wi-Fi", true, 3),
                adapter("B", "Ethernet 2")});
  // The return value is tied to key A, so only that adapter takes the fallback and B shows the
  // plain path in the same run.
  ASSERT_TRUE(wmi_->set_method_return_value(kStandardCimv2, "MSFT_NetAdapter", "Restart", 5, "A"));

  ASSERT_TRUE(request(ipc::NetworkAdminRequest::RestartAdapter));

  EXPECT_EQ(calls(), (std::vector<std::string>{"Restart A", "Disable A", "Enable A", "Restart B"}));
  const auto log = log_text();
  EXPECT_NE(log.find("Found 2 adapters to restart: [Win32Adapter { path: \""), std::string::npos) << log;
  EXPECT_NE(log.find("Restart method failed for Ethernet (\\\\"), std::string::npos) << log;
  EXPECT_NE(log.find("falling back to Disable+Enable: Failed to execute network admin request: Restart returned 5"),
            std::string::npos)
      << log;
  // Enable put the adapter back: it is found by the next run again.
  auto rows = wmi_->read_class(kStandardCimv2, "MSFT_NetAdapter");
  ASSERT_TRUE(rows && *rows);
  // Row 0 is adapter A. Disable set its State to 3 and Enable set it back to 2; had Enable not
  // run, it would still be 3.
  EXPECT_EQ((**rows).instances[0]["State"], 2);
}

TEST_F(NetworkTest, FailedDisableSkipsEnableAndTheNextAdapterStillRestarts) {
  set_adapters({adapter("A", "Ethernet"), adapter("B", "Ethernet 2")});
  ASSERT_TRUE(wmi_->set_method_return_value(kStandardCimv2, "MSFT_NetAdapter", "Restart", 1, "A"));
  // With Restart and Disable both failing, A was never switched off, so there is nothing for
  // Enable to undo.
  ASSERT_TRUE(wmi_->set_method_return_value(kStandardCimv2, "MSFT_NetAdapter", "Disable", 2, "A"));

  // The request succeeds although A failed twice: failures of single adapters are logged, not
  // returned.
  ASSERT_TRUE(request(ipc::NetworkAdminRequest::RestartAdapter));

  EXPECT_EQ(calls(), (std::vector<std::string>{"Restart A", "Disable A", "Restart B"}));
  const auto log = log_text();
  EXPECT_NE(log.find("Disable+Enable also failed for Ethernet ("), std::string::npos) << log;
  EXPECT_NE(log.find("skipping: Failed to execute network admin request: Disable failed for \\\\"), std::string::npos)
      << log;
}

TEST_F(NetworkTest, NoMatchingAdapterIsSuccessWithoutAMethodCall) {
  set_adapters({adapter("V", "vEthernet", false)});
  ASSERT_TRUE(request(ipc::NetworkAdminRequest::RestartAdapter));
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(log_text().find("Found 0 adapters to restart: []"), std::string::npos);
}

TEST_F(NetworkTest, UnreadableRowFailsTheWholeRestartBeforeAnyCall) {
  set_adapters({adapter("A", "Ethernet"), adapter("B", "Ethernet 2")});
  // Only reading Name fails. The adapters are all read before the first restart, so the error
  // reaches the caller while none of them has been touched.
  ASSERT_TRUE(wmi_->add_fault({"Get", "MSFT_NetAdapter", platform::wbem::kNotFound, 0, "Name"}));
  const auto text = failure(request(ipc::NetworkAdminRequest::RestartAdapter));
  EXPECT_EQ(text, "Failed to execute network admin request: " + wmi_error({platform::wbem::kNotFound}).text());
  EXPECT_TRUE(calls().empty());
}

TEST_F(NetworkTest, IntIpResetFailureReportsTheCommandAndItsOutputLines) {
  // The blank line in stdout is left out of the message, and the stderr line follows the stdout
  // line after " | ".
  scenario("netsh", {tool_run(5, "Resetting Interface, failed.\r\n\r\n", "Access is denied.\r\n",
                              std::vector<std::string>{"int", "ip", "reset"})});
  EXPECT_EQ(failure(command("netsh", {"int", "ip", "reset"})),
            "Failed to execute network admin request: Command `netsh int ip reset` exited with code 5 failed: "
            "Resetting Interface, failed. | Access is denied.");
}

TEST_F(NetworkTest, ExitCodeOnePassesOnlyForIntIpReset) {
  // One run without arguments answers both commands with code 1, so the different results come
  // from the command alone. It prints nothing, so the message ends at "failed" with no colon and
  // no summary.
  scenario("netsh", {tool_run(1)});
  EXPECT_TRUE(command("netsh", {"int", "ip", "reset"}));
  EXPECT_EQ(failure(command("netsh", {"winsock", "reset"})),
            "Failed to execute network admin request: Command `netsh winsock reset` exited with code 1 failed");
}

TEST_F(NetworkTest, HangingCommandIsEndedAtTheLimit) {
  tools_.command_limit = 300ms;
  scenario("netsh", {Json{{"steps", Json::array({Json{{"hang", true}}})}}});
  EXPECT_EQ(failure(command("netsh", {"winsock", "reset"})),
            "Failed to execute network admin request: Command `netsh winsock reset` timed out");
  // On a loaded machine the limit can end netsh before it recorded its run: whatever was started for
  // the root has ended, recorded or not.
  const auto runs = platform::host::tool_runs(root_.path(), "netsh");
  EXPECT_LE(runs.size(), 1u);
  // Signal 0 sends nothing and only asks whether the process exists; a non-zero result means it
  // can no longer be reached.
  for (const auto& run : runs) EXPECT_NE(::kill(static_cast<pid_t>(run.pid), 0), 0);
  EXPECT_TRUE(processes_of_root(root_.path()).empty());
}

TEST_F(NetworkTest, ToolsRunOnlyFromTheSystemFolder) {
  // A netsh.exe in the current folder and on PATH leaves a mark when it runs.
  const fs::path decoy_folder = root_.path() / "decoy";
  fs::create_directories(decoy_folder);
  const fs::path mark = root_.path() / "decoy-ran";
  {
    // The inner block closes the stream, so the script is written out in full and no longer open
    // for writing when the command is run.
    std::ofstream decoy(decoy_folder / "netsh.exe");
    decoy << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  }
  // A new file has no execute permission. Without this the decoy could not run at all, and the
  // missing mark would prove nothing.
  fs::permissions(decoy_folder / "netsh.exe", fs::perms::owner_all);
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (decoy_folder.string() + ":" + old_path).c_str(), 1);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(decoy_folder);

  const auto result = command("netsh", {"winsock", "reset"});

  // The current folder and PATH belong to the whole process, so both are put back before the
  // checks. The folder also lies inside the root, which goes away with the fixture.
  fs::current_path(old_cwd);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(result);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"netsh winsock reset"});
}

TEST_F(NetworkTest, NetworkResetRunsItsStepsInOrder) {
  // Code 1 from int ip reset is tolerated, so the sequence must go on past it; the second run
  // answers winsock reset with 0.
  scenario("netsh", {tool_run(1, "", "", std::vector<std::string>{"int", "ip", "reset"}), tool_run(0)});
  ASSERT_TRUE(request(ipc::NetworkAdminRequest::NetworkReset));
  EXPECT_EQ(tool_calls(), (std::vector<std::string>{"netsh winsock reset", "netsh int ip reset", "ipconfig /release",
                                                    "ipconfig /renew"}));
  // WMI calls and tool runs are recorded separately, so this shows that the cache was cleared
  // once, but not at which point between the commands.
  EXPECT_EQ(calls(), std::vector<std::string>{"Clear"});
  const auto log = log_text();
  const auto release = log.find("releasing IPv4 configuration");
  ASSERT_NE(release, std::string::npos);
  // The search starts at the release message, so a renew message logged before it would not be
  // found.
  EXPECT_NE(log.find("renewing IPv4 configuration", release), std::string::npos);
}

TEST_F(NetworkTest, NetworkResetStopsAtAFailedRelease) {
  // The leniency for code 1 does not extend to ipconfig: the release fails the reset and /renew is
  // not run. The netsh steps have no scenario here and succeed by default.
  scenario("ipconfig", {tool_run(1, "", "", std::vector<std::string>{"/release"})});
  EXPECT_EQ(failure(request(ipc::NetworkAdminRequest::NetworkReset)),
            "Failed to execute network admin request: ipconfig /release failed with exit code Some(1)");
  EXPECT_EQ(tool_calls(), (std::vector<std::string>{"netsh winsock reset", "netsh int ip reset", "ipconfig /release"}));
}

TEST_F(NetworkTest, NetworkResetStopsAtTheFirstFailedNetshStep) {
  scenario("netsh", {tool_run(2, "", "", std::vector<std::string>{"winsock", "reset"})});
  EXPECT_EQ(failure(request(ipc::NetworkAdminRequest::NetworkReset)),
            "Failed to execute network admin request: Command `netsh winsock reset` exited with code 2 failed");
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"netsh winsock reset"});
  // The cache is not cleared either, so a failure in the first step leaves all later ones undone.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vexa::optimizer
