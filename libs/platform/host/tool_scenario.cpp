#include "libs/platform/host/tool_scenario.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/exit_codes.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string tool_key(std::string_view tool) {
  std::string out = ascii_lower(tool);
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

fs::path tools_folder(const fs::path& root) { return root / "tools"; }

// Where a scenario played in order keeps how many runs of the tool it has played.
fs::path turn_file(const fs::path& root, std::string_view tool) {
  return tools_folder(root) / (tool_key(tool) + ".turn");
}

// Takes the next turn of the tool (1 for its first run since the scenario was written), under a
// lock so that runs in separate processes never share a turn; nullopt when the file cannot be used.
std::optional<std::size_t> take_turn(const fs::path& root, std::string_view tool) {
  const int fd = ::open(turn_file(root, tool).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  std::optional<std::size_t> turn;
  if (::flock(fd, LOCK_EX) == 0) {
    char text[32] = {};
    const auto n = ::pread(fd, text, sizeof(text) - 1, 0);
    std::size_t played = 0;
    if (n > 0) played = std::strtoull(text, nullptr, 10);
    const std::string next = std::to_string(played + 1);
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size()))
      turn = played + 1;
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return turn;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void record_run(const fs::path& root, std::string_view tool, const std::vector<std::string>& args) {
  std::error_code ec;
  fs::create_directories(tools_folder(root), ec);
  Json line{{"tool", tool_key(tool)},
            {"args", args},
            {"cwd", fs::current_path(ec).string()},
            {"pid", static_cast<std::uint32_t>(::getpid())}};
  const std::string text = line.dump() + "\n";
  // One write with O_APPEND keeps the lines of concurrent runs whole.
  const int fd = ::open((tools_folder(root) / "calls.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

// A child a run started: "<tool>-child" in the record, with its own pid.
void record_child(const fs::path& root, std::string_view tool, std::uint32_t pid) {
  const Json line{{"tool", tool_key(tool) + "-child"}, {"args", Json::array()}, {"cwd", ""}, {"pid", pid}};
  const std::string text = line.dump() + "\n";
  const int fd = ::open((tools_folder(root) / "calls.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

bool args_match(const Json& run, const std::vector<std::string>& args) {
  if (!run.contains("args")) return true;
  return run.at("args").get<std::vector<std::string>>() == args;
}

// Appends the step's "text" to a file named by its Windows path, or puts a new file (another file
// index) with that text in its place.
void change_file(const fs::path& root, const std::string& windows_path, const Json& step, bool append) {
  auto host = DriveTable(root).to_host(WinPath(windows_path));
  if (!host) return;
  std::error_code ec;
  fs::create_directories(host->path.parent_path(), ec);
  const std::string text = step.value("text", std::string());
  if (append) {
    std::ofstream(host->path, std::ios::app | std::ios::binary) << text;
    return;
  }
  const fs::path temp = host->path.string() + ".new";
  std::ofstream(temp, std::ios::trunc | std::ios::binary) << text;
  fs::rename(temp, host->path, ec);
}

// Waits until a file (by its Windows path) exists, writing the step's "tick" text to standard
// output every "tick_ms" (200 by default) meanwhile, as a tool that shows it is still working.
// A wait nobody can end (the root removed, or nobody left to read the ticks) ends the run with 1.
void wait_for_file(const fs::path& root, const Json& step) {
  auto host = DriveTable(root).to_host(WinPath(step.at("wait_for_file").get<std::string>()));
  if (!host) return;
  const std::string tick = step.value("tick", std::string());
  const auto every = std::chrono::milliseconds(std::max(1, step.value("tick_ms", 200)));
  std::error_code ec;
  while (!fs::exists(host->path, ec)) {
    if (!fs::exists(root, ec) || (!tick.empty() && !write_all(STDOUT_FILENO, tick))) std::_Exit(1);
    std::this_thread::sleep_for(every);
  }
}

int play(const fs::path& root, std::string_view tool, const Json& run) {
  for (const auto& step : run.value("steps", Json::array())) {
    if (step.contains("out")) write_all(STDOUT_FILENO, step.at("out").get<std::string>());
    if (step.contains("err")) write_all(STDERR_FILENO, step.at("err").get<std::string>());
    if (step.contains("delay_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(step.at("delay_ms").get<int>()));
    if (step.contains("burn_cpu_ms")) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(step.at("burn_cpu_ms").get<int>());
      volatile std::uint64_t spin = 0;
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    }
    if (step.value("spawn_child", false)) {
      // A child that waits without using CPU until it is ended.
      const pid_t child = ::fork();
      if (child == 0)
        for (;;) ::pause();
      if (child > 0) record_child(root, tool, static_cast<std::uint32_t>(child));
    }
    if (step.contains("append_file")) change_file(root, step.at("append_file").get<std::string>(), step, true);
    if (step.contains("replace_file")) change_file(root, step.at("replace_file").get<std::string>(), step, false);
    if (step.contains("wait_for_file")) wait_for_file(root, step);
    if (step.value("hang", false))
      for (;;) ::pause();
  }
  return run.value("exit_code", 0);
}

}  // namespace

WinResult<void> set_tool_scenario(const fs::path& root, std::string_view tool, const Json& scenario) {
  std::error_code ec;
  fs::create_directories(tools_folder(root), ec);
  const fs::path target = tools_folder(root) / (tool_key(tool) + ".json");
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << scenario.dump(2) << "\n";
    if (!out) return std::unexpected(WinError{win::kAccessDenied});
  }
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  // A new scenario starts its runs from the first.
  fs::remove(turn_file(root, tool), ec);
  return {};
}

Json tool_run(std::int64_t exit_code, std::string_view out, std::string_view err,
              std::optional<std::vector<std::string>> args) {
  Json run = Json::object();
  if (args) run["args"] = *args;
  Json steps = Json::array();
  if (!out.empty()) steps.push_back(Json{{"out", out}});
  if (!err.empty()) steps.push_back(Json{{"err", err}});
  run["steps"] = std::move(steps);
  run["exit_code"] = exit_code;
  return run;
}

std::vector<ToolRun> tool_runs(const fs::path& root, std::string_view tool) {
  std::vector<ToolRun> out;
  std::ifstream in(tools_folder(root) / "calls.jsonl");
  std::string line;
  const std::string key = tool.empty() ? std::string() : tool_key(tool);
  while (std::getline(in, line)) {
    try {
      const Json j = Json::parse(line);
      ToolRun run{j.at("tool").get<std::string>(), j.at("args").get<std::vector<std::string>>(),
                  j.at("cwd").get<std::string>(), j.at("pid").get<std::uint32_t>()};
      if (key.empty() || run.tool == key) out.push_back(std::move(run));
    } catch (const std::exception&) {
      // A line cut short is no run.
    }
  }
  return out;
}

int run_tool_scenario(std::string_view tool, int argc, char** argv, const ToolEffect& effect,
                      const HealthyRun& healthy) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) {
    fmt::print(
        "{0}.exe: stand-in for Windows' {0}; plays the scenario in $VEXA_HOST_ROOT/tools/{1}.json\n"
        "  {{\"runs\": [{{\"args\": [...], \"steps\": [{{\"out\": \"text\"}}, {{\"err\": \"text\"}}, "
        "{{\"delay_ms\": N}}, {{\"wait_for_file\": \"C:\\\\path\", \"tick\": \"text\", \"tick_ms\": N}}, "
        "{{\"hang\": true}}], \"exit_code\": N}}], \"in_order\": true}}\n"
        "the first run whose arguments match plays, or with \"in_order\" the n-th run of the tool plays the\n"
        "n-th (the last once past the end),"
        " and records every run in $VEXA_HOST_ROOT/tools/calls.jsonl. Without a scenario it exits with 0.\n",
        tool, tool_key(tool));
    return 0;
  }
  const fs::path root = host_root();
  record_run(root, tool, args);
  if (effect)
    if (auto code = effect(root, args)) return *code;
  std::ifstream in(tools_folder(root) / (tool_key(tool) + ".json"));
  // A code wider than a byte (DISM's 0x800F081F, 3010) passes as between host programs.
  const auto played = [&](const Json& run) {
    const int code = play(root, tool, run);
    if (code < 0 || code > 255) exit_with_code(root, static_cast<std::uint32_t>(code));
    return code;
  };
  if (!in) {
    if (!healthy) return 0;
    auto run = healthy(args);
    return run ? played(*run) : 0;
  }
  try {
    std::stringstream text;
    text << in.rdbuf();
    const Json scenario = Json::parse(text.str());
    const Json runs = scenario.value("runs", Json::array());
    const Json* chosen = nullptr;
    if (scenario.value("in_order", false)) {
      const auto turn = take_turn(root, tool);
      if (!turn) {
        fmt::print(stderr, "{}: cannot keep the run count in {}\n", tool, turn_file(root, tool).string());
        return 1;
      }
      if (runs.empty()) return 0;
      const std::size_t index = std::min(*turn, runs.size()) - 1;
      if (!args_match(runs[index], args)) {
        fmt::print(stderr, "{}: run {} of the scenario expects the arguments {}, not {}\n", tool, *turn,
                   runs[index].at("args").dump(), Json(args).dump());
        return 1;
      }
      chosen = &runs[index];
    } else {
      for (const auto& run : runs)
        if (args_match(run, args)) {
          chosen = &run;
          break;
        }
    }
    if (!chosen) return 0;
    return played(*chosen);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: bad scenario: {}\n", tool, e.what());
    return 1;
  }
  return 0;
}

}  // namespace vexa::platform::host
