#include "src/setup/overlay_startup.h"

#include "src/app/app.h"

namespace vexa::app {

std::shared_ptr<OverlayContext> make_overlay_context(shell::Shell& shell, const StartupObjects& startup,
                                                     OverlaySetupObjects made) {
  const auto& app = startup.program.app;
  const auto& desktop = startup.desktop;
  const auto& managed = startup.managed;
  return std::make_shared<OverlayContext>(OverlayContext{
      .shell = shell,
      .runtime = app ? app->runtime : nullptr,
      .windows = app ? app->platform.window_manager : nullptr,
      .options = std::move(made.options),
      .statistics = std::move(made.statistics),
      .item_mutations = desktop.item_mutations,
      .messages = desktop.overlay_sender,
      .item_notifications = desktop.item_notifications,
      .association_resets = desktop.association_reset_outbox,
      .live_boost_refresh = desktop.live_boost_refresh_sender,
      .stores = std::move(made.stores),
      .graph = std::move(made.graph),
      .graph_associations = desktop.graph_associations,
      .external_overlays = desktop.external_overlays,
      .link = std::move(made.link),
      .hotkeys = desktop.hotkey_table,
      .hotkey_reports = desktop.hotkey_reports,
      .pip = startup.program.pip,
      .last_system = startup.router.last_system,
      .recordings = desktop.recordings,
      .vpn = startup.setup.vpn_state,
      .active_games = desktop.active_games,
      .core_director = managed.core_director_update,
      .cpu = startup.router.cpu_info,
      .service_control = managed.service_control,
      .background_isolation = managed.background_isolation,
  });
}

}  // namespace vexa::app
