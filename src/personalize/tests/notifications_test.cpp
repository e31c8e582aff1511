/*
 * Covers what happens around a settings change: which areas are notified for a key, how delayed
 * Explorer restarts replace one another, and how the active monitors are listed. The first two
 * parts run on plain objects in memory. The session and monitor tests build a host platform on a
 * temporary folder and use files there as the shell's input or as evidence of what it did.
 */
#include "src/personalize/notifications.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <asio/io_context.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/display_list.h"
#include "src/personalize/explorer_restart.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize {
namespace {

using namespace std::chrono_literals;

TEST(SettingChangeNotifications, KeysAddTheirAreasAndFlags) {
  struct Case {
    std::string_view key;
    std::vector<std::string_view> areas;
    bool association, restart;
  };
  // These four areas are expected for every key in the table, even one that matches no special
  // rule. Areas are compared in iteration order, so the expected lists have to stay alphabetical.
  const std::vector<std::string_view> base = {"Policy", "Shell", "TraySettings", "Windows"};
  // Matching is case-sensitive: "Look.darkWindows" gets the base areas only, while
  // "look.darkWindows" adds two areas and a restart.
  const Case cases[] = {
      {"taskbar.autoHide", base, false, false},
      {"explorer.hiddenFiles", base, true, false},
      {"desktop.controlPanelView", base, false, false},
      {"desktop.thisPc", base, true, true},
      {"display.nightLightStrength", {"ImmersiveColorSet", "Policy", "Shell", "TraySettings", "Windows"}, false, false},
      {"look.darkWindows",
       {"Accessibility", "ImmersiveColorSet", "Policy", "Shell", "TraySettings", "Windows"},
       false,
       true},
      {"system.blockAutoRestart", {"Policy", "Shell", "TraySettings", "Windows", "WindowsUpdate"}, false, false},
      {"Look.darkWindows", base, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Collecting adds to the set it is given, so a fresh one per case keeps earlier keys from
    // leaking in.
    SettingChangeNotifications set;
    collect_change_notifications(set, c.key);
    EXPECT_EQ(std::vector<std::string_view>(set.areas.begin(), set.areas.end()), c.areas);
    EXPECT_EQ(set.association_changed, c.association);
    EXPECT_EQ(set.explorer_restart, c.restart);
  }
}

// Scheduling a restart raises the generation and makes the pending one stale. The counts run 0
// after the early supersede, 1 and 2 after the two requests, and 3 after the last supersede, which
// starts no restart itself.
TEST(ExplorerRestartGeneration, ANewerRequestSupersedesThePendingOne) {
  // Shared with the restart threads, which may outlive the test body.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int restarts = 0;
  };
  auto seen = std::make_shared<Seen>();
  // Captures the shared pointer by value, so the counter and mutex stay alive for a restart thread
  // that runs late.
  auto restart = [seen]() -> std::expected<void, std::string> {
    std::lock_guard lock(seen->mu);
    ++seen->restarts;
    seen->cv.notify_all();
    return {};
  };
  auto restarts = std::make_shared<ExplorerRestartSchedule>();
  // Superseding before the first request creates no generation.
  restarts->supersede();
  EXPECT_EQ(restarts->generation(), 0u);
  restarts->schedule(restart, 200ms);
  EXPECT_EQ(restarts->generation(), 1u);
  restarts->schedule(restart, 0ms);  // supersedes the first, which then does nothing
  EXPECT_EQ(restarts->generation(), 2u);
  std::unique_lock lock(seen->mu);
  // The predicate also covers a restart that finished before the wait began, when its notification
  // would already be gone.
  ASSERT_TRUE(seen->cv.wait_for(lock, 10s, [&] { return seen->restarts == 1; }));
  lock.unlock();
  restarts->supersede();
  EXPECT_EQ(restarts->generation(), 3u);
}

TEST(ExplorerRestart, AnotherSessionsRequestDoesNothing) {
  TempFolder root("vexa-explorer");
  auto p = platform::host::make_platform(root.path());
  asio::io_context io;
  auto own = p.processes->session_id(p.processes->current_process_id());
  ASSERT_TRUE(own.has_value());
  // One more than the test's own session id is certain to be a different session. The call still
  // reports success, and the absent log shows that the shell was not touched.
  ASSERT_TRUE(restart_explorer(p, io.get_executor(), *own + 1, 0ms).has_value());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "shell" / "explorer.log"));
}

TEST(DisplayList, ListsTheShellsMonitorsWithTheirModes) {
  TempFolder root("vexa-displays");
  std::filesystem::create_directories(root.path() / "desktop");
  {
    // The inner scope closes the stream, so the JSON is fully on disk before the platform reads
    // it.
    std::ofstream out(root.path() / "desktop" / "monitors.json");
    out << R"([{"name":"\\\\.\\DISPLAY12","x":0,"y":0,"width":2560,"height":1440,"scale":1.0,"primary":true,
               "adapterLuid":[-1,4294967295],"targetId":7,"refresh":144,"hdrSupported":true,"hdrEnabled":true,
               "modes":[[1920,1080,60],[2560,1440,144],[640,480,60],[2560,1440,60],[1920,1080,60]]},
              {"name":"\\\\.\\DISPLAY2","x":2560,"y":0,"width":640,"height":480,"scale":1.0}])";
  }
  auto p = platform::host::make_platform(root.path());
  auto listed = list_active_monitors(p);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);  // a 640x480 display is not listed
  const auto& d = listed->front();
  // The id joins the adapter's two LUID parts and the target id. The first part is signed and the
  // second unsigned, hence -1 beside 4294967295.
  EXPECT_EQ(d.id, "-1:4294967295:7");
  EXPECT_EQ(d.number, 12);
  EXPECT_EQ(d.name, "Display 12");
  EXPECT_TRUE(d.hdr_supported && d.hdr_enabled);
  EXPECT_EQ(d.refresh, 144);
  // Five modes become three: 640x480 is dropped and the repeated 1920x1080 at 60 is kept once. The
  // rest run from the largest size down, with the higher refresh rate first, so 2560 at 144
  // precedes 2560 at 60.
  ASSERT_EQ(d.modes.size(), 3u);
  EXPECT_EQ((std::tuple{d.modes[0].width, d.modes[0].refresh}), (std::tuple{2560, 144}));
  EXPECT_EQ((std::tuple{d.modes[1].width, d.modes[1].refresh}), (std::tuple{2560, 60}));
  EXPECT_EQ(d.modes[2].width, 1920);

  // The fault works on the platform already in use, so the same call that succeeded above now
  // fails, and its system error number must appear in the message.
  ASSERT_TRUE(platform::host::FaultTable(root.path()).set("display", "query_config", 87));
  auto failed = list_active_monitors(p);
  ASSERT_FALSE(failed.has_value());
  const CustomizeError error(failed.error());
  EXPECT_EQ(customize_error_code(error), "displays_unreadable");
  EXPECT_EQ(customize_error_message(error), "QueryDisplayConfig failed with 87");
}

}  // namespace
}  // namespace vexa::app::personalize
