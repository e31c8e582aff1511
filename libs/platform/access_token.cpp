/*
 * Ends the process when a thread cannot drop a client's identity, because later work would run as
 * that client; the log is flushed first since _Exit skips clean-up.
 */
#include "libs/platform/access_token.h"

#include <cstdlib>

#include "libs/runtime/log.h"

namespace vexa::platform {

void revert_or_terminate(Impersonation& impersonation, std::string_view log_target) {
  auto reverted = impersonation.revert_to_self();
  if (reverted) return;
  log::error(log_target, "RevertToSelf failed, aborting: {}", windows_error_text(reverted.error()));
  fast_fail(kFastFailFatalAppExit);
}

void fast_fail(std::uint32_t code) {
  log::flush_sync();
  std::_Exit(static_cast<int>(code));
}

}  // namespace vexa::platform
