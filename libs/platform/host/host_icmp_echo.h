#pragma once
// ICMP echoes on this machine. Nothing leaves the machine: "<root>/network/icmp.json" (read afresh
// for every requester) scripts the answers by address text, and an unscripted loopback address
// (127.0.0.0/8, ::1) gets a real echo through an ICMP datagram socket:
//   {"198.51.100.10": [10, 11, 12, 14],   per echo in order, the last one repeating
//    "198.51.100.11": 25,                  every echo answered in 25 ms
//    "198.51.100.12": "timed_out",         every echo: "timed_out", "unreachable", "error"
//    "198.51.100.13": "requester_failure", the requester cannot be made (31)
//    "198.51.100.14": [12, "timed_out", "echo_failure"]}  "echo_failure": that echo's call fails (31)
// Scripted replies come at once with the scripted time; any other address times out at once,
// without a packet sent. Faults (faults.h): facility "icmp", operations "open" and "echo",
// qualifier the address text.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/platform/icmp_echo.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<IcmpEcho> make_host_icmp_echo(const std::filesystem::path& root);

// Test handle: sets the script of `address` (a value of the forms above), replacing an earlier one.
[[nodiscard]] WinResult<void> sim_set_icmp_answer(const std::filesystem::path& root, const std::string& address,
                                                  const nlohmann::json& answer);

}  // namespace vexa::platform::host
