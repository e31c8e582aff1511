#include "src/main_window/main_window.h"

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/options/tests/app_shell_support.h"
#include "src/stores/tests/frontend_stores_support.h"

namespace vexa::app {
namespace {

// Stores by name, each a JSON object; a store absent from the map cannot be read.
class MapStores final : public testing::ReadOnlyStores {
 public:
  explicit MapStores(std::map<std::string, json::Value, std::less<>> stores) : stores_(std::move(stores)) {}
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    auto it = stores_.find(store);
    if (it == stores_.end()) return std::unexpected("cannot read store " + std::string(store));
    auto member = it->second.find(key);
    if (member == it->second.end()) return std::unexpected("key not found: " + std::string(key));
    return *member;
  }

 private:
  std::map<std::string, json::Value, std::less<>> stores_;
};

std::vector<std::string> scripts(const std::string& artwork, const std::string& font) {
  return {"window.__VEXA_ARTWORK_BOOTSTRAP__ = " + artwork + ";", "window.__VEXA_FONT_BOOTSTRAP__ = " + font + ";"};
}

TEST(StartupBootstrapScripts, EachScriptHoldsItsKeysSortedWithNullsForWhatTheStoreLacks) {
  const std::string no_fonts = R"({"customFonts":null,"selectedFontPath":null})";
  struct Case {
    const char* what;
    std::map<std::string, json::Value, std::less<>> stores;
    std::string artwork, font;
  };
  const Case cases[] = {
      {"a theme and a blur; other keys left out; nested keys sorted; no font store",
       {{"artwork_style_preferences",
         json::parse(
             R"({"themeBlur":8,"zzz":1,"themeArtworkId":"smoke-breach","styleByArtwork":{"z":"b","a":["x",{"q":1,"p":2}]}})")
             .value()}},
       R"({"letteringByLanguage":null,"styleByArtwork":{"a":["x",{"p":2,"q":1}],"z":"b"},"themeArtworkId":"smoke-breach","themeBlur":8})",
       no_fonts},
      {"fonts chosen, no artwork store",
       {{"font_preferences", json::parse(R"({"selectedFontPath":"C:\f.ttf","customFonts":[]})").value()}},
       R"({"letteringByLanguage":null,"styleByArtwork":null,"themeArtworkId":null,"themeBlur":null})",
       R"({"customFonts":[],"selectedFontPath":"C:\f.ttf"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MapStores stores(c.stores);
    EXPECT_EQ(startup_bootstrap_scripts(&stores), scripts(c.artwork, c.font));
  }
  EXPECT_EQ(startup_bootstrap_scripts(nullptr)[1], scripts("", no_fonts)[1]);
}

TEST(MainWindowSize, EachAxisFollowsItsMonitor) {
  struct Case {
    std::uint32_t width, height;
    double scale;
    double want_width, want_height;
  };
  const Case cases[] = {
      {1920, 1080, 1.0, 1600, 972},
      {3840, 2160, 1.5, 1600, 1200},
      {1366, 768, 1.0, 1297.7, 700},
      {800, 600, 1.0, 900, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "@" << c.scale);
    const auto size = main_window_size(shell::Monitor{"m", 0, 0, c.width, c.height, c.scale, true});
    EXPECT_NEAR(size.width, c.want_width, 1e-9);
    EXPECT_NEAR(size.height, c.want_height, 1e-9);
  }
}

// Preparation and the end of a window's generation, by phase.
TEST(MainWindowLifecycle, PreparedAndFinishedGenerationsMoveThePhase) {
  MainWindowLifecycleState state;
  EXPECT_EQ(pending_main_window_generation(state), std::nullopt);
  EXPECT_EQ(begin_main_window_generation(state, false), 1u);
  EXPECT_EQ(pending_main_window_generation(state), 1u);
  EXPECT_EQ(mark_main_window_prepared(state, 0), PreparedOutcome::Stale);
  EXPECT_EQ(mark_main_window_prepared(state, 1), PreparedOutcome::ShowDirectly);
  EXPECT_EQ(state.lifecycle.lock()->phase, MainWindowPhase::Shown);
  EXPECT_EQ(mark_main_window_prepared(state, 1), PreparedOutcome::ShowDirectly);
  EXPECT_FALSE(finish_main_window_generation(state, 2));
  EXPECT_FALSE(finish_main_window_generation(state, 1));
  EXPECT_EQ(state.lifecycle.lock()->phase, MainWindowPhase::Idle);

  EXPECT_EQ(begin_main_window_generation(state, true), 2u);
  EXPECT_EQ(mark_main_window_prepared(state, 2), PreparedOutcome::RevealNow);
  EXPECT_EQ(state.lifecycle.lock()->phase, MainWindowPhase::AwaitingReveal);
  EXPECT_EQ(mark_main_window_prepared(state, 2), PreparedOutcome::RevealNow);
  // A window that goes while its reveal is awaited must be opened again.
  EXPECT_TRUE(finish_main_window_generation(state, 2));

  EXPECT_EQ(begin_main_window_generation(state, true), 3u);
  clear_main_window_generation(state, 2);
  EXPECT_EQ(pending_main_window_generation(state), 3u);
  clear_main_window_generation(state, 3);
  EXPECT_EQ(pending_main_window_generation(state), std::nullopt);
  EXPECT_EQ(mark_main_window_prepared(state, 3), PreparedOutcome::Stale);
}

// No monitor reported (a display switching over): the window keeps the size it was made with and
// its preparation goes on, where discarding it would only make it again into the same answer.
TEST(MainWindowPrepare, WithoutAMonitorTheWindowKeepsItsSize) {
  testing::TempAppShell shell("vexa-main-window");
  ASSERT_TRUE(shell);
  shell::write_monitors(shell.root(), {});
  shell->manage(std::make_shared<MainWindowLifecycleState>());
  auto created = shell->create_window_from_context(kMainWindowLabel);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  const auto width = created->width;
  const auto height = created->height;
  auto state = shell->state<MainWindowLifecycleState>();
  const auto generation = begin_main_window_generation(*state, false);
  ASSERT_TRUE(generation.has_value());
  const MainWindowContext windows{.shell = *shell, .lifecycle = state, .stores = nullptr};
  auto prepared = main_window_prepare_task(windows, kMainWindowLabel, *generation);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  auto window = shell->window(kMainWindowLabel);
  ASSERT_TRUE(window.has_value()) << "the window was not destroyed";
  EXPECT_EQ(window->width, width);
  EXPECT_EQ(window->height, height);
  EXPECT_EQ(state->lifecycle.lock()->phase, MainWindowPhase::Shown);
}

// A window that is gone (closed between the request and its restore): every step is tried and
// each failure is logged as the failure it is, never as a step that returned.
TEST(MainWindowRestore, FailedStepsAreLoggedAsFailuresOnly) {
  testing::TempAppShell shell("vexa-main-window");
  ASSERT_TRUE(shell);
  const auto log_file = shell.root() / "restore.log";
  log::init({.file = log_file, .max_level = log::Level::Info});
  restore_window(*shell, kMainWindowLabel);
  log::shutdown();
  std::ifstream in(log_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  for (const std::string_view line :
       {"window restore started: label=main",
        "failed to determine minimized state for window main: ", "window restore requesting show: label=main",
        "failed to show window main: ", "window restore requesting focus: label=main", "failed to focus window main: "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (const std::string_view line : {"returned: label=main", "requesting unminimize", "found window unminimized"})
    EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
}

// A discard that names an earlier window's generation leaves the current window alone and says
// it did nothing.
TEST(MainWindowDiscard, AnEarlierGenerationDestroysNothing) {
  testing::TempAppShell shell("vexa-main-window");
  ASSERT_TRUE(shell);
  shell->manage(std::make_shared<MainWindowLifecycleState>());
  ASSERT_TRUE(shell->create_window_from_context(kMainWindowLabel).has_value());
  auto state = shell->state<MainWindowLifecycleState>();
  ASSERT_EQ(begin_main_window_generation(*state, false), 1u);
  ASSERT_EQ(begin_main_window_generation(*state, false), 2u);

  const MainWindowContext windows{.shell = *shell, .lifecycle = state, .stores = nullptr};
  EXPECT_FALSE(discard_unprepared_main_window(windows, 1));
  EXPECT_TRUE(shell->window(kMainWindowLabel).has_value());
  EXPECT_EQ(pending_main_window_generation(*state), 2u);
}

}  // namespace
}  // namespace vexa::app
