/*
 * Logs whether the token was already cancelled, then cancels it.
 */
#include "service/vexa-service/src/host/shutdown.h"

#include "libs/runtime/log.h"

namespace vexa::service::host {

void notify_shutdown(const runtime::CancellationToken& shutdown) {
  // Read before the cancel, which would otherwise make it true every time.
  const bool already = shutdown.is_cancelled();
  log::info(kHostLogTarget, "notifying shutdown [already_shutdown={}]", already);
  shutdown.cancel();
}

}  // namespace vexa::service::host
