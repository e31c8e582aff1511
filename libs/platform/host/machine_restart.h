#pragma once
// A restart (or shutdown) of this machine's Windows, as shutdown.exe carries out the one it holds
// (pending_shutdown.h) when it falls due. On a machine with the product installed (VEXAService in
// its service table; a bare root only records the pending restart) shutdown.exe leaves a waiter
// behind that does, at the due time and unless the restart was called
// off or replaced meanwhile:
//   1. every running service gets the system's pre-shutdown control when it accepts it, else the
//      shutdown control (nothing when it accepts neither), and is waited for; one still running
//      after the service limit (20 s) is killed, as Windows ends what is left;
//   2. the programs of the machine end: every process on this root (VEXA_HOST_ROOT) that is one of
//      the product's programs or whose image lies in the root (games, Windows' tools), ended
//      (SIGTERM, then SIGKILL after the program limit, 5 s) as Windows ends the session's programs;
//   3. for a restart, the machine comes up again: its boot time is now (host_system_info.h), the
//      services with automatic start (delayed ones too) are started, then the entries of the Run
//      keys of HKLM and HKCU (Software\Microsoft\Windows\CurrentVersion\Run), each in a session of
//      its own with the environment the waiter inherited.
// Every step is one line of "<root>/machine/restarts.log" ("restart: ...").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/host/pending_shutdown.h"

namespace vexa::platform::host {

// The product's own programs, ended wherever they were started from.
inline constexpr std::string_view kProductPrograms[] = {"VEXA.exe",          "vexa_service.exe",
                                                        "sensor_worker.exe", "vexa_overlay.exe",
                                                        "latency_probe.exe", "vexa_update_check.exe"};

struct MachineRestart {
  std::filesystem::path root;
  std::string kind = "restart";  // or "shutdown"
  std::chrono::milliseconds service_limit{20000};
  std::chrono::milliseconds program_limit{5000};
};

// Whether shutdown.exe leaves a waiter for the restart it schedules on `root`.
[[nodiscard]] bool carries_out_restarts(const std::filesystem::path& root);

// All of the above, now.
void restart_machine(const MachineRestart& restart);

// The waiter: waits until `pending` falls due, then takes it (so that one waiter carries out one
// restart) and carries it out. It ends without doing anything when the pending restart was called
// off or replaced by another. The poll interval is "shutdown.poll" (50 ms by default).
void carry_out_when_due(const std::filesystem::path& root, const PendingShutdown& pending);

[[nodiscard]] std::filesystem::path restart_log_file(const std::filesystem::path& root);
[[nodiscard]] std::vector<std::string> restart_log(const std::filesystem::path& root);

}  // namespace vexa::platform::host
