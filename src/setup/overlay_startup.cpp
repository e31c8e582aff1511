#include "src/setup/overlay_startup.h"

#include "src/app/app.h"

namespace vexa::app {

std::shared_ptr<OverlayContext> make_overlay_context(shell::Shell& shell, OverlaySetupObjects made) {
  const auto& app = services(shell);
  return std::make_shared<OverlayContext>(OverlayContext{
      .shell = shell,
      .runtime = app.runtime,
      .windows = app.platform.window_manager,
      .options = std::move(made.options),
      .statistics = std::move(made.statistics),
      .item_mutations = shell.state<OverlayItemsMutationLock>(),
      .messages = shell.state<OverlayMessageSender>(),
      .item_notifications = shell.state<OverlaySidecarNotificationOutbox>(),
      .association_resets = shell.state<OverlayAssociationResetOutbox>(),
      .live_boost_refresh = shell.state<LiveBoostRefreshSender>(),
      .stores = std::move(made.stores),
      .graph = std::move(made.graph),
      .graph_associations = shell.state<GraphOverlayAssociationStore>(),
      .external_overlays = shell.state<ExternalOverlayRegistryState>(),
      .link = std::move(made.link),
      .hotkeys = shell.state<HotkeyTableSender>(),
      .hotkey_reports = shell.state<HotkeyReports>(),
      .pip = shell.try_state<PipServices>(),
      .last_system = shell.state<LastSystemSnapshot>(),
      .recordings = shell.state<RecordingsMap>(),
      .vpn = shell.state<VpnStateSlot>(),
      .active_games = shell.state<ActiveGameState>(),
      .core_director = shell.state<CoreDirectorUpdatePayload>(),
      .cpu = shell.state<CpuInfoSlot>(),
      .service_control = shell.state<ServiceControlUpdatePayload>(),
      .background_isolation = shell.state<BackgroundIsolationUpdatePayload>(),
  });
}

}  // namespace vexa::app
