#pragma once
// The JSON forms of the service's live-boost reports, as the front-end gets them both from the
// events `service_control_update` / `background_isolation_update` and from the commands
// `get_service_control_state` / `get_background_isolation_state`: camelCase keys in a fixed order,
// every key always present (an absent layout constraint is null), lists as the service sent them,
// enumerations by name.

#include "common/ipc/live_boost_state.h"
#include "libs/json/value.h"

namespace vexa::app::contract {

// {"active","stopped","restored","restoredFailed"}
[[nodiscard]] json::Value service_control_record(const ipc::ServiceControlUpdatePayload& payload);
// {"active","isolated","cpuSetMasks","serviceCpuSetMasks","cleared","clearedFailed","unresolvedCount",
//  "preset","layoutConstraint": null or {"reason","physicalCoreCount","selectedLogicalCount"}}
[[nodiscard]] json::Value background_isolation_record(const ipc::BackgroundIsolationUpdatePayload& payload);

}  // namespace vexa::app::contract
