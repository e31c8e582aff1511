// The disk cleanup against the host: the handler profile in the registry, DISM and cleanmgr
// stand-ins started from the system folder, cleanmgr's tree in a job object stopped when idle,
// and the free space the root sets for C:.

#include "common/optimizer/disk_cleanup.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_environment.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/registry.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/task.h"
#include "tests/support/proc_files.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using platform::RegistryValue;

constexpr std::uint64_t kFreeBefore = 10'000'000'000ULL;
// What the account may write: the file system keeps 2 GB of the free space back.
constexpr std::uint64_t kAvailableBefore = kFreeBefore - 2'000'000'000ULL;

class DiskCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"DISM.exe", "cleanmgr.exe"});
    platform_ = platform::host::make_platform(root_.path());
    tools_.registry = platform_.registry;
    tools_.job_objects = platform_.job_objects;
    tools_.environment = platform_.environment;
    tools_.volumes = platform_.volumes;
    tools_.dism = {platform_.processes, platform::WinPath("C:\\Windows\\System32"), 10s, 2ms};
    tools_.durations = {20ms, 300ms, 100ms, 20s, 30ms, 10, 1ms};
    tools_.random = [] { return 0u; };
    handler("Temporary Files", "Temporary files", std::nullopt);
    handler("Recycle Bin", "  ", std::nullopt);                            // blank: not present
    handler("Other Handler", "Other", RegistryValue::dword(2));            // not wanted: turned off
    handler("Already Off", "Off", RegistryValue::dword(0));                // not wanted, already 0
    handler("thumbnail cache", "Thumbnails", RegistryValue::string("2"));  // wrong type: rewritten
    ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "DISM",
                                                  Json{{"runs", Json::array({platform::host::tool_run(0)})}}));
    ASSERT_TRUE(platform::host::set_volume_space(root_.path(), 'C', 100'000'000'000ULL, kAvailableBefore, kFreeBefore));
    fs::create_directories(root_.drive_c() / "Windows/Temp/sub");
    std::ofstream(root_.drive_c() / "Windows/Temp/a.tmp") << std::string(1000, 'a');
    std::ofstream(root_.drive_c() / "Windows/Temp/sub/b.tmp") << std::string(2345, 'b');
  }
  void TearDown() override { log::shutdown(); }

  void handler(const std::string& name, const std::string& description, std::optional<RegistryValue> flags) {
    auto key = platform_.registry->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                              unscramble_str(scrambled::kVolumeCachesKey) + "\\" + name,
                                              platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(platform_.registry->set_value(key->key, "", RegistryValue::string(description)));
    if (flags) {
      ASSERT_TRUE(platform_.registry->set_value(key->key, "StateFlags0393", *flags));
    }
  }
  std::optional<RegistryValue> flags_of(const std::string& name) {
    auto key = platform_.registry->open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                            unscramble_str(scrambled::kVolumeCachesKey) + "\\" + name,
                                            platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto v = platform_.registry->query_value(*key, "StateFlags0393");
    if (!v) return std::nullopt;
    return *v;
  }
  void cleanmgr(Json steps, int exit_code = 0) {
    ASSERT_TRUE(platform::host::set_tool_scenario(
        root_.path(), "cleanmgr",
        Json{{"runs", Json::array({Json{{"steps", std::move(steps)}, {"exit_code", exit_code}}})}}));
  }
  // Runs the action; `cancel_when_pacing` cancels it at the first paced increment of cleanmgr's phase.
  std::expected<std::optional<std::uint64_t>, DiskCleanupError> run(bool cancel_when_pacing = false) {
    auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(256);
    runtime::CancellationToken cancel;
    auto done = runtime::LocalSet().block_on(
        [&, rx = rx]() -> asio::awaitable<std::expected<std::optional<std::uint64_t>, DiskCleanupError>> {
          auto executor = co_await asio::this_coro::executor;
          auto action = runtime::spawn(executor, run_disk_cleanup(tools_, tx, cancel));
          bool handlers_phase = false;
          while (cancel_when_pacing) {
            auto receiving = rx.recv();
            auto event = co_await std::move(receiving);
            if (!event) break;
            if (event->kind == ActionProgressEvent::Kind::Stage)
              handlers_phase = event->stage == ipc::ActionStage::CleanupHandlers;
            if (handlers_phase && event->kind == ActionProgressEvent::Kind::Progress) {
              cancel.cancel();
              break;
            }
          }
          auto joining = action.join();
          auto joined = co_await std::move(joining);
          co_return std::move(joined.value());
        }());
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  // An orphan that ended may stay a zombie until its new parent reaps it: that is ended too.
  static bool running(std::uint32_t pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
  }
  // A terminated process ends soon after the call that terminates it, as on Windows, not during
  // it: each one started is waited for (at most 10 s) to have ended.
  bool every_cleanmgr_process_ends() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!every_cleanmgr_process_ended()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool every_cleanmgr_process_ended() {
    const auto runs = platform::host::tool_runs(root_.path());
    bool any = false;
    for (const auto& r : runs) {
      if (!r.tool.starts_with("cleanmgr")) continue;
      any = true;
      if (running(r.pid)) return false;
    }
    return any;
  }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
  DiskCleanupTools tools_;
};

TEST_F(DiskCleanup, IdleTreeIsStoppedAndTheFreedBytesAreWhatItDeleted) {
  // The child first: its record is written before the tree's busy spell, so a tree found idle
  // afterwards cannot be stopped between the child's start and its record.
  cleanmgr(Json::array({Json{{"spawn_child", true}}, Json{{"burn_cpu_ms", 300}}, Json{{"hang", true}}}));
  auto got = run();
  ASSERT_TRUE(got) << describe_disk_cleanup_error(got.error());
  EXPECT_EQ(*got, std::optional<std::uint64_t>(3345));
  EXPECT_TRUE(every_cleanmgr_process_ends());
  const auto runs = platform::host::tool_runs(root_.path());
  ASSERT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r.tool == "cleanmgr-child"; }), 1);
  const auto log = tool_tests::logged_text(root_.path());
  EXPECT_NE(log.find("[DiskCleanup] cleanmgr tree idle with 2 active process(es); stopping it"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[DiskCleanup] cleanmgr idle-stopped after "), std::string::npos);
  // Every free byte of the drive, the 2 GB kept back from the account included.
  EXPECT_NE(log.find("[DiskCleanup] started; free bytes: Some(10000000000)"), std::string::npos) << log;
  EXPECT_NE(log.find("free bytes Some(10000000000) -> Some(10000003345) (delta Some(3345))"), std::string::npos) << log;
}

TEST_F(DiskCleanup, ProfileSelectsWantedPresentHandlersAndTurnsOthersOff) {
  auto profile = configure_cleanup_profile(*platform_.registry);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->selected, (std::vector<std::string>{"Temporary Files", "thumbnail cache"}));
  EXPECT_EQ(profile->cleared, (std::vector<std::string>{"Already Off", "Other Handler"}));
  EXPECT_EQ(profile->missing.size(), 19u);
  EXPECT_EQ(flags_of("Temporary Files"), RegistryValue::dword(2));
  EXPECT_EQ(flags_of("thumbnail cache"), RegistryValue::dword(2));
  EXPECT_EQ(flags_of("Other Handler"), RegistryValue::dword(0));
  EXPECT_EQ(flags_of("Recycle Bin"), std::nullopt);
}

TEST_F(DiskCleanup, NoPresentWantedHandlerNeverStartsCleanmgr) {
  auto key = platform_.registry->open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                          unscramble_str(scrambled::kVolumeCachesKey), platform::reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(platform_.registry->delete_tree(*key, "Temporary Files"));
  ASSERT_TRUE(platform_.registry->delete_tree(*key, "thumbnail cache"));
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), DiskCleanupError::no_handlers_selected());
  EXPECT_TRUE(platform::host::tool_runs(root_.path(), "cleanmgr").empty());
}

TEST_F(DiskCleanup, NonZeroExitFailsWithItsCode) {
  cleanmgr(Json::array(), 1);
  // cleanmgr ends on its own: a start slower than the idle window (a loaded machine) must not be
  // taken for an idle tree and stopped.
  tools_.durations.idle_window = 20s;
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(OptimizerRunError::disk_cleanup_failed(got.error()).message(),
            "Disk cleanup failed: cleanmgr returned exit code: 1");
}

TEST_F(DiskCleanup, CancellationTerminatesTheWholeTree) {
  cleanmgr(Json::array({Json{{"spawn_child", true}}, Json{{"hang", true}}}));
  tools_.durations.idle_window = 20s;
  auto got = run(true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), DiskCleanupError::cancelled());
  EXPECT_TRUE(every_cleanmgr_process_ends());
}

TEST_F(DiskCleanup, BusyTreeIsStoppedAtTheLimit) {
  cleanmgr(Json::array({Json{{"burn_cpu_ms", 5000}}}));
  tools_.durations.idle_window = 20s;
  tools_.durations.limit = 400ms;
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, DiskCleanupError::Kind::CleanmgrTimedOut);
  EXPECT_TRUE(every_cleanmgr_process_ends());
}

}  // namespace
}  // namespace vexa::optimizer
