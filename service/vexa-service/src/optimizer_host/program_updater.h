#pragma once
// The program updater: for the life of the service, each trigger of the program list channel
// (the desktop's ListPrograms, which the pipe server turns into a trigger) lists every app
// package installed on the machine and queues one ServerMessage 2 with the distinct identity
// names (byte-exact; several versions or architectures of a package give one name). A failed
// listing is logged and the updater waits for the next trigger (a failure that ended it would
// leave the desktop without a program list until the service restarts). It ends when the
// trigger channel closes or the outgoing queue's reader is gone.
//
// Blocking: it holds one blocking-pool thread for its whole life. Log target
// vexa_service::platform::windows::optimizer.

#include <expected>
#include <memory>
#include <set>
#include <string>

#include "libs/platform/packages.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::optimizer_host {

// The distinct identity names of every installed package, or the Windows error of the listing.
[[nodiscard]] platform::WinResult<std::set<std::string>> list_program_names(platform::PackageManager& packages);

// Success, or the text of why it could not start (no package manager).
[[nodiscard]] std::expected<void, std::string> program_updater(runtime::Sender<OutboundFrame> outgoing,
                                                               runtime::Receiver<ProgramUpdateNudge> triggers,
                                                               std::shared_ptr<platform::PackageManager> packages);

}  // namespace vexa::service::optimizer_host
