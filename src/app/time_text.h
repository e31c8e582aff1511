#pragma once
// Instants as the front-end and the stored reports write them.

#include <chrono>
#include <string>

namespace vexa::app {

// "2026-12-15T08:12:03.456Z"
[[nodiscard]] std::string rfc3339_millis(std::chrono::system_clock::time_point when);

}  // namespace vexa::app
