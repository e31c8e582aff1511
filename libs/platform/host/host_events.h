#pragma once
// Kernel events on this machine: each event is an eventfd whose counter is the signalled state;
// the multi-event wait is poll(2) over them. A wait takes the event it reports with a
// non-blocking read, so an event set once satisfies one wait (auto-reset).
//
// Faults (faults.h), facility "event": create.

#include <filesystem>
#include <memory>

#include "libs/platform/sync_events.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<Events> make_host_events(const std::filesystem::path& root);

}  // namespace vexa::platform::host
