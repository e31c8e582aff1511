#include "src/setup/overlay_startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "src/app/app.h"
#include "src/options/tests/app_shell_support.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/tests/startup_support.h"

namespace vexa::app {
namespace {

// The overlay area and the areas that still look its objects up in the shell must meet on the
// same objects: the shutdown's Quit and the commands' messages on one queue, the pipe client's
// reports where the overlay's values are read, the hotkey table the overlay sidecar watches.
TEST(OverlayStartup, TheContextHoldsTheObjectsTheRegistrationMade) {
  testing::TempAppShell shell("vexa-overlay-startup");
  ASSERT_TRUE(shell);
  auto db = testing::manage_option_database(*shell, shell.root());
  ASSERT_TRUE(db);
  auto startup = testing::run_startup_phases(*shell);
  // The VPN area's state, as its registration leaves it in the shell.
  startup.setup.vpn_state = std::make_shared<VpnStateSlot>();
  shell->manage(startup.setup.vpn_state);
  const OverlaySetupObjects made{.options = db,
                                 .stores = unavailable_frontend_stores(),
                                 .statistics = std::make_shared<StatisticsOverlay>(),
                                 .graph = std::make_shared<GraphOverlay>(),
                                 .link = std::make_shared<OverlayLink>()};
  const auto ctx = make_overlay_context(*shell, startup, made);
  ASSERT_TRUE(ctx);

  const auto registered = [&shell]<class T>(const std::shared_ptr<T>& held) {
    return held != nullptr && held == shell->try_state<T>();
  };
  struct Case {
    std::string_view name;
    bool same;
  };
  const Case cases[] = {
      {"item_mutations", registered(ctx->item_mutations)},
      {"messages", registered(ctx->messages)},
      {"item_notifications", registered(ctx->item_notifications)},
      {"association_resets", registered(ctx->association_resets)},
      {"live_boost_refresh", registered(ctx->live_boost_refresh)},
      {"graph_associations", registered(ctx->graph_associations)},
      {"external_overlays", registered(ctx->external_overlays)},
      {"hotkeys", registered(ctx->hotkeys)},
      {"hotkey_reports", registered(ctx->hotkey_reports)},
      {"last_system", registered(ctx->last_system)},
      {"recordings", registered(ctx->recordings)},
      {"vpn", registered(ctx->vpn)},
      {"active_games", registered(ctx->active_games)},
      {"core_director", registered(ctx->core_director)},
      {"cpu", registered(ctx->cpu)},
      {"service_control", registered(ctx->service_control)},
      {"background_isolation", registered(ctx->background_isolation)},
      {"options", registered(ctx->options)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.same) << c.name;

  EXPECT_EQ(&ctx->shell, shell.get());
  EXPECT_EQ(ctx->runtime, services(*shell).runtime);
  EXPECT_EQ(ctx->windows, services(*shell).platform.window_manager);
  EXPECT_EQ(ctx->stores, made.stores);
  EXPECT_EQ(ctx->statistics, made.statistics);
  EXPECT_EQ(ctx->graph, made.graph);
  EXPECT_EQ(ctx->link, made.link);
  EXPECT_EQ(ctx->pip, nullptr) << "picture-in-picture is not part of this shell";
}

}  // namespace
}  // namespace vexa::app
