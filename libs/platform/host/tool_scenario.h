#pragma once
// Scenarios for the stand-ins of Windows' console tools (netsh.exe, ipconfig.exe, w32tm.exe, ...):
// what a run prints, how long it takes, and how it ends, written by a test into the host root,
// and the record of every run. A tool plays the first run of its scenario whose arguments match
// (a run without "args" matches any), or, without a scenario, answers as on a healthy machine
// (what each tool prints there; a tool without such an answer prints nothing) and exits with 0.
// A scenario with "in_order" is a script: the n-th run of the tool plays the n-th entry (the last
// entry again once past the end), an entry whose "args" do not match ends the run with 1 and a
// line on standard error; the count is kept in <root>/tools/<tool>.turn, so separate processes
// take separate turns, and writing the scenario starts it again from the first.
//
//   <root>/tools/<tool>.json     {"runs": [{"args": ["int", "ip", "reset"],
//                                           "steps": [{"out": "line\r\n"}, {"err": "x"},
//                                                     {"delay_ms": 20}, {"burn_cpu_ms": 300},
//                                                     {"spawn_child": true}, {"hang": true},
//                                                     {"append_file": "C:\\x.log", "text": "..."},
//                                                     {"replace_file": "C:\\x.log", "text": "..."},
//                                                     {"wait_for_file": "C:\\go", "tick": "...", "tick_ms": 200}],
//                                           "exit_code": 5}],
//                                 "in_order": true}
//   <root>/tools/calls.jsonl     one line per run: {"tool", "args", "cwd", "pid"}, and one per
//                                child a run started: {"tool": "<tool>-child", "pid"}
//
// <tool> is the tool's file name in lower case without ".exe". Steps run in order: text to
// standard output or standard error (written as it stands, CR redraws included), a pause, a busy
// loop burning CPU, a child process that waits without using CPU until it is ended, text appended
// to a file (by its Windows path), a new file put in place of one (another file index), a wait
// until a file exists (writing "tick" to standard output every "tick_ms" meanwhile), or a hang
// that lasts until the process is ended.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

struct ToolRun {
  std::string tool;
  std::vector<std::string> args;
  std::string cwd;
  std::uint32_t pid = 0;
};

// Writes the tool's scenario (replacing an earlier one).
[[nodiscard]] WinResult<void> set_tool_scenario(const std::filesystem::path& root, std::string_view tool,
                                                const nlohmann::ordered_json& scenario);
// One run that prints `out` (and `err`) and exits with `exit_code`, for the given arguments or any.
[[nodiscard]] nlohmann::ordered_json tool_run(std::int64_t exit_code, std::string_view out = {},
                                              std::string_view err = {},
                                              std::optional<std::vector<std::string>> args = std::nullopt);
// Every recorded run of `tool` ("" for all tools), in order.
[[nodiscard]] std::vector<ToolRun> tool_runs(const std::filesystem::path& root, std::string_view tool = {});

// The body of a stand-in: records the run, then plays its scenario; returns the exit code.
// `extra` runs after the recording and before the scenario, for a tool's own effect on the
// simulated state; a value it returns ends the run with that code (the scenario is not played).
using ToolEffect =
    std::function<std::optional<int>(const std::filesystem::path& root, const std::vector<std::string>& args)>;
// What a tool does on a healthy machine for the given arguments: one run in the scenario's form
// (steps and exit code), or nullopt for nothing printed and exit code 0.
using HealthyRun = std::function<std::optional<nlohmann::ordered_json>(const std::vector<std::string>& args)>;
// `healthy` is played only when no scenario is set.
[[nodiscard]] int run_tool_scenario(std::string_view tool, int argc, char** argv, const ToolEffect& effect = {},
                                    const HealthyRun& healthy = {});

}  // namespace vexa::platform::host
