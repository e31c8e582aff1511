#pragma once
// The programs Windows starts at sign-in, from six sources in this order: the user's Run key, the
// machine's Run key in its 64-bit and 32-bit views, the user's and the common Startup folder, and
// the startup tasks of the current user's packages. Each item carries its id, a readable name and
// publisher, an icon, the command, where it is registered, the executable it starts, its scope and
// whether Windows lets it start. A source that cannot be read (wholly or in part) is logged and
// reported as that source's first diagnostic; the listing always comes back, sorted by lower-cased
// name (stable). Nothing is cached, started, opened for writing or deleted.
//
// Runs to completion on the calling thread (blocking registry, file, version and icon reads).

#include <vector>

#include "libs/platform/platform.h"
#include "src/contract/startup_records.h"
#include "src/personalize/startup/startup_source.h"

namespace vexa::app::personalize::startup {

// `service_connected`: the service pipe's state when the listing starts; it is not read again.
[[nodiscard]] contract::StartupItemsStatus enumerate_startup_items(const platform::Platform& platform,
                                                                   bool service_connected);

// The usable install folders of the Uninstall keys (machine 64-bit, machine 32-bit, user) with their
// publishers: absolute, at least two named components, not a known root, not under %SystemRoot%.
[[nodiscard]] std::vector<PublisherHint> collect_publisher_hints(const platform::Platform& platform);

}  // namespace vexa::app::personalize::startup
