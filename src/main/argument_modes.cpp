#include "src/main/argument_modes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <asio/io_context.hpp>

namespace vexa::app {
namespace {
// How often the watchdog looks whether standard input has closed while it waits on the process.
constexpr std::chrono::milliseconds kWatchdogPoll{100};
}  // namespace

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

int run_pip_watchdog(platform::Processes& processes, std::uint32_t pid) {
  auto process = processes.open(pid, platform::process_access::kSynchronize);
  if (!process) return 0;
  // The watchdog proper belongs to picture-in-picture; until it exists the helper keeps the
  // same life: it ends with the watched process or when its launcher closes our standard input.
  auto input_closed = std::make_shared<std::atomic<bool>>(false);
  std::thread([input_closed] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {}
    input_closed->store(true);
  }).detach();
  while (!input_closed->load()) {
    auto ended = (*process)->wait(kWatchdogPoll);
    if (!ended || *ended) break;
  }
  return 0;
}

int run_pip_watchdog_launch(platform::Processes& processes, std::uint32_t pid) {
  auto self = processes.current_executable();
  if (!self) return 1;
  platform::SpawnOptions options;
  options.image = *self;
  options.arguments = {std::string(kPipWatchdogFlag), std::to_string(pid)};
  asio::io_context io;
  auto child = processes.spawn(io.get_executor(), options);
  return child ? 0 : 1;
}

}  // namespace vexa::app
