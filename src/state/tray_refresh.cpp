/*
 * Sends `true` on the watch held as shared state; a missing watch ends the call quietly, a closed
 * one costs a single warning.
 */
#include "src/state/tray_refresh.h"

#include "libs/runtime/log.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kActorTarget = "VEXA::tray::windows::actor";

}  // namespace

void request_tray_refresh(shell::Shell& shell) {
  auto refresh = shell.try_state<MainTrayRefreshSender>();
  if (!refresh) return;
  if (auto sent = refresh->signal.send(true); !sent)
    log::warn(kActorTarget, "tray: refresh watch send failed: channel closed");
}

}  // namespace vexa::app
