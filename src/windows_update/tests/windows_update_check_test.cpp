// The Windows Update check against the host's Update Agent: the states failing calls map to, the
// search's result codes, the time limits of the search and of the command, and the one-permit gate.

#include "src/windows_update/windows_update_check.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_windows_update.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/local_set.h"

namespace vexa::app::windows_update {
namespace {

using namespace std::chrono_literals;
using platform::host::UpdateAgentState;

// Counts successful initialisations and uninitialisations so that tests can check they balance.
// With init_fault set, initialize fails with that code and counts nothing.
class CountingCom final : public platform::Com {
 public:
  std::optional<std::uint32_t> init_fault;
  int initialized = 0;
  int uninitialized = 0;
  platform::WinResult<void> initialize(platform::ComApartment) override {
    if (init_fault) return std::unexpected(platform::WinError{*init_fault});
    ++initialized;
    return {};
  }
  void uninitialize() override { ++uninitialized; }
};

// The agent, its scripted state, the faults and the call log all hang on one temporary root, so
// what a test sets there is what the agent under test meets.
class WindowsUpdateCheckTest : public ::testing::Test {
 protected:
  void set(UpdateAgentState state) { ASSERT_TRUE(platform::host::set_update_agent_state(root_.path(), state)); }
  static UpdateAgentState two_pending(std::int32_t result_code = 2, bool reboot = false) {
    UpdateAgentState s;
    // The third entry has its flag set and is not counted, which is why the tests expect an
    // updateCount of 2 from three updates.
    s.updates = {{"KB1", "Cumulative update", false}, {"KB2", "Defender", false}, {"KB0", "Old", true}};
    s.search_result_code = result_code;
    s.reboot_required = reboot;
    return s;
  }
  // Built anew for every check, so a limit changed in durations_ takes effect at the next one.
  WindowsUpdateCheckInputs inputs() { return {agent_, com_, gate_, durations_}; }
  // Runs the coroutine to its end on this thread. If it gives no value, the test is marked failed
  // and a default record is returned, so nothing empty is dereferenced.
  WindowsUpdateCheck check() {
    runtime::LocalSet set;
    auto got = set.block_on(check_windows_updates(inputs()));
    EXPECT_TRUE(got.has_value());
    return got ? *got : WindowsUpdateCheck{};
  }
  std::string json_of(const WindowsUpdateCheck& c) { return to_json(c).dump(); }
  std::vector<std::string> calls() { return platform::host::update_agent_calls(root_.path()); }
  bool called(std::string_view name) {
    auto all = calls();
    return std::find(all.begin(), all.end(), name) != all.end();
  }
  // The worker gives the permit back after it answered; waits (generously) until it has.
  bool gate_free_again() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      // Taking the permit is the probe; it is given back at once, so the helper leaves the gate
      // free.
      if (gate_->try_acquire()) {
        gate_->release();
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  // Must stay the first member: faults_ and agent_ are built from its path, and members are
  // initialised in order of declaration.
  platform::host::testing::TempRoot root_;
  platform::host::FaultTable faults_{root_.path()};
  std::shared_ptr<platform::UpdateAgent> agent_ = platform::host::make_update_agent(root_.path());
  std::shared_ptr<CountingCom> com_ = std::make_shared<CountingCom>();
  std::shared_ptr<SearchGate> gate_ = std::make_shared<SearchGate>();
  WindowsUpdateDurations durations_;
};

TEST_F(WindowsUpdateCheckTest, SearchResultCodesBecomeStatesWithTheCountAndTheRestartFlag) {
  struct Case {
    std::int32_t result_code;
    bool reboot;
    const char* json;
  };
  // Code 2 is a full success, 3 a success with errors, and anything else a failure that carries
  // the code without its sign, so -5 is reported as 5.
  const Case cases[] = {
      {2, false, R"({"state":"completed","updateCount":2,"rebootRequired":false})"},
      {3, true, R"({"state":"incomplete","updateCount":2,"rebootRequired":true})"},
      {4, false, R"({"state":"failed","errorCode":4,"updateCount":2,"rebootRequired":false})"},
      {-5, false, R"({"state":"failed","errorCode":5,"updateCount":2,"rebootRequired":false})"},
  };
  for (const auto& c : cases) {
    set(two_pending(c.result_code, c.reboot));
    EXPECT_EQ(json_of(check()), c.json) << c.result_code;
    ASSERT_TRUE(gate_free_again());
  }
  // The session names the program and searches with the criteria as given.
  std::ifstream in(root_.path() / "windows_update_calls.jsonl");
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find(R"({"call":"SetClientApplicationID","value":"VEXA"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("value":"IsInstalled=0 and IsHidden=0 and BrowseOnly=0 and AutoSelectOnWebSites=1")"),
            std::string::npos)
      << log;
  // The worker uninitialises COM before it sends its answer, so both counts are final by now.
  EXPECT_EQ(com_->initialized, com_->uninitialized);
}

// The restart flag is read before the search starts, so it stays true in each of these answers
// although the search fails.
TEST_F(WindowsUpdateCheckTest, FailingSearchCallsMapTheirHresultToAState) {
  struct Case {
    const char* op;
    std::uint32_t hresult;
    const char* json;
  };
  // Unmapped codes appear as unsigned decimals: 0x80004005 is 2147500037 and 0x8000FFFF is
  // 2147549183. The last case needs the faults of the earlier ones to be gone, since the search
  // must start before it can fail to end.
  const Case cases[] = {
      {"begin_search", 0x80240009, R"({"state":"busy","updateCount":0,"rebootRequired":true})"},
      {"begin_search", 0x8024001F, R"({"state":"offline","updateCount":0,"rebootRequired":true})"},
      {"begin_search", 0x8024402C, R"({"state":"offline","updateCount":0,"rebootRequired":true})"},
      {"begin_search", 0x80072EFD, R"({"state":"offline","updateCount":0,"rebootRequired":true})"},
      {"begin_search", 0x8024002E, R"({"state":"managedByPolicy","updateCount":0,"rebootRequired":true})"},
      {"begin_search", 0x80070422, R"({"state":"turnedOff","updateCount":0,"rebootRequired":true})"},
      {"set_client_application_id", 0x80004005,
       R"({"state":"failed","errorCode":2147500037,"updateCount":0,"rebootRequired":true})"},
      {"end_search", 0x8000FFFF, R"({"state":"failed","errorCode":2147549183,"updateCount":0,"rebootRequired":true})"},
  };
  set(two_pending(2, true));
  for (const auto& c : cases) {
    ASSERT_TRUE(faults_.set("wu", c.op, c.hresult, 1));
    EXPECT_EQ(json_of(check()), c.json) << c.op << " " << c.hresult;
    // Without this wait the next check could find the permit still taken and answer busy.
    ASSERT_TRUE(gate_free_again());
  }
}

TEST_F(WindowsUpdateCheckTest, UnreadableRestartStateMakesNoSearch) {
  set(two_pending());
  // This read comes before the session is made, so its failure ends the check: the code still maps
  // to a state, but the flag stays null.
  ASSERT_TRUE(faults_.set("wu", "reboot_required", 0x80070422));
  EXPECT_EQ(json_of(check()), R"({"state":"turnedOff","updateCount":0,"rebootRequired":null})");
  EXPECT_FALSE(called("CreateSession"));
  EXPECT_FALSE(called("BeginSearch"));
  EXPECT_EQ(com_->initialized, com_->uninitialized);
}

TEST_F(WindowsUpdateCheckTest, ComInitialisationFailureTouchesNothing) {
  // RPC_E_CHANGED_MODE is 0x80010106, 2147549446 in decimal. It belongs to no mapped state, so the
  // answer is failed with the code itself.
  com_->init_fault = platform::win::kRpcEChangedMode;
  EXPECT_EQ(json_of(check()), R"({"state":"failed","errorCode":2147549446,"updateCount":0,"rebootRequired":null})");
  EXPECT_TRUE(calls().empty());
  // A failed initialisation must not be balanced by an uninitialise.
  EXPECT_EQ(com_->uninitialized, 0);
}

TEST_F(WindowsUpdateCheckTest, SearchPastItsLimitIsAbortedEndedAndTimedOutWithTheRestartFlag) {
  auto state = two_pending(2, true);
  state.search_mode = "never_completes";
  set(state);
  // The worker's own limit runs out here, not the command's, so the answer still carries the
  // restart flag.
  durations_.search_limit = 20ms;
  EXPECT_EQ(json_of(check()), R"({"state":"timedOut","updateCount":0,"rebootRequired":true})");
  const auto all = calls();
  // The log also holds the calls that started the search; only the last two show how it was given
  // up.
  const std::vector<std::string> tail(all.end() - 2, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"RequestAbort", "EndSearch"}));
}

TEST_F(WindowsUpdateCheckTest, AbortThatNeverCompletesIsLeftToWindowsWithoutEndSearch) {
  auto state = two_pending();
  state.search_mode = "abort_ignored";
  set(state);
  // Both waits have to run out to reach this path: first the search limit, then the wait after the
  // abort request. The job is then asked once whether it completed, and EndSearch is left out.
  durations_.search_limit = 10ms;
  durations_.abort_wait = 10ms;
  EXPECT_EQ(check().state, WindowsUpdateCheckState::TimedOut);
  EXPECT_TRUE(called("IsCompleted"));
  EXPECT_FALSE(called("EndSearch"));
}

TEST_F(WindowsUpdateCheckTest, SecondCheckWhileOneSearchesIsBusyAndThePermitOutlivesATimedOutCommand) {
  set(two_pending());
  ASSERT_TRUE(faults_.set_hold("wu", "search_complete", platform::host::kHoldBefore));
  // Shorter than the held search, so the command stops waiting while the worker goes on. No answer
  // came from the worker, hence the null restart flag.
  durations_.command_limit = 30ms;
  // The command gives up; its worker still searches and holds the permit.
  EXPECT_EQ(json_of(check()), R"({"state":"timedOut","updateCount":0,"rebootRequired":null})");
  // The second check is turned away at the gate and starts no worker.
  EXPECT_EQ(json_of(check()), R"({"state":"busy","updateCount":0,"rebootRequired":null})");
  // Lets the first worker finish and give its permit back.
  faults_.clear("wu", "search_complete");
  ASSERT_TRUE(gate_free_again());
  // Raised again so that a slow machine does not turn the last check into a timeout.
  durations_.command_limit = 20s;
  EXPECT_EQ(check().state, WindowsUpdateCheckState::Completed);
}

TEST(WindowsUpdateCheckText, DebugFormNamesTheRecordAndItsFields) {
  // Only the Failed state shows its code in brackets; other states print the bare name.
  EXPECT_EQ(debug::debug_string(WindowsUpdateCheck{WindowsUpdateCheckState::Failed, 4, 0, false}),
            "WindowsUpdateCheck { state: Failed(4), update_count: 0, reboot_required: Some(false) }");
  EXPECT_EQ(debug::debug_string(WindowsUpdateCheck{WindowsUpdateCheckState::Busy, 0, 0, std::nullopt}),
            "WindowsUpdateCheck { state: Busy, update_count: 0, reboot_required: None }");
}

}  // namespace
}  // namespace vexa::app::windows_update
