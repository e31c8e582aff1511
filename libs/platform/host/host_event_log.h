#pragma once
// The event log channels on this machine: a channel's events are the instances of the WMI class
// Win32_NTLogEvent (host/wmi.h) whose "Logfile" is the channel's name (ASCII case ignored), so
// what the system monitor reads through WMI is what a clear empties. The channels are
// "Application", "System", "Security" and "Setup"; any other name is 15007. Each clear that
// succeeds adds one line "<channel>" to "<root>/event_logs/cleared" (the test handle
// `cleared_channels` reads it back). Faults: "eventlog.clear[.<channel, lower case>]" (faults.h).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/event_log.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<EventLog> make_event_log(const std::filesystem::path& root);

// The channels cleared so far, in order (across processes).
[[nodiscard]] std::vector<std::string> cleared_channels(const std::filesystem::path& root);

}  // namespace vexa::platform::host
