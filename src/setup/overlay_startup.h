#pragma once
// The overlay area's start-up, inside the setup: its context is made once, from the objects the
// registration made and those the setup makes itself (the option database, the front-end stores,
// the statistics overlay's cache, the graph overlay, the overlay program's link). The objects it
// shares with other areas (the VPN state, the service's reports, the overlay queue the shut-down
// sends its Quit on) are the very ones their contexts hold.

#include <memory>

#include "libs/shell/shell.h"
#include "src/overlay/overlay_context.h"
#include "src/setup/startup_objects.h"

namespace vexa::app {

// What the setup makes for the overlay area itself.
struct OverlaySetupObjects {
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<StatisticsOverlay> statistics;
  std::shared_ptr<GraphOverlay> graph;
  std::shared_ptr<OverlayLink> link;
};

// The context over `made` and the phases' objects (`startup`; the VPN area's state once its
// context is made). Picture-in-picture is taken when the program made it.
[[nodiscard]] std::shared_ptr<OverlayContext> make_overlay_context(shell::Shell& shell, const StartupObjects& startup,
                                                                   OverlaySetupObjects made);

}  // namespace vexa::app
