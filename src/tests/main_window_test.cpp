#include "src/tray/main_window.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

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
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.scale);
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

}  // namespace
}  // namespace vexa::app
