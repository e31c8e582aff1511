#include "src/personalize/pip/watchdog/argument_modes.h"

#include <iostream>

#include "src/personalize/pip/watchdog/pip_watchdog.h"

namespace vexa::app {

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

ModeDecision decide_mode(std::span<const std::string> args) {
  if (args.size() < 3) return {};
  const auto pid = parse_process_id(args[2]);
  if (!pid) return {};
  if (args[1] == kPipWatchdogFlag) return {ArgumentMode::PipWatchdog, *pid};
  if (args[1] == kPipWatchdogLaunchFlag) return {ArgumentMode::PipWatchdogLaunch, *pid};
  return {};
}

int run_pip_watchdog_mode(platform::Processes& processes, std::shared_ptr<platform::TopLevelWindows> windows,
                          std::uint32_t pid) {
  auto process = processes.open(pid, platform::process_access::kSynchronize);
  if (!process) return 0;
  auto input = std::make_shared<std::istream>(std::cin.rdbuf());
  personalize::run_pip_watchdog(std::move(*process), std::move(input), std::move(windows));
  return 0;
}

int run_pip_watchdog_launch_mode(platform::Processes& processes, std::uint32_t pid) {
  auto self = processes.current_executable();
  if (!self) return 1;
  return personalize::launch_pip_watchdog(processes, pid, *self) ? 0 : 1;
}

}  // namespace vexa::app
