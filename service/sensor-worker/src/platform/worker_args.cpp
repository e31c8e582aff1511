#include "service/sensor-worker/src/platform/worker_args.h"

#include <limits>

#include <fmt/core.h>

namespace vexa::sensor_worker {

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return value;
}

std::expected<WorkerArgs, ArgsStop> parse_worker_args(std::span<const std::string> args) {
  WorkerArgs parsed;
  bool have_pipe = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--pipe") {
      if (!has_value) return std::unexpected(ArgsStop{false, "--pipe requires a value"});
      parsed.pipe = args[++i];
      have_pipe = true;
    } else if (arg == "--flags") {
      if (!has_value) return std::unexpected(ArgsStop{false, "--flags requires a value"});
      const std::string& value = args[++i];
      auto number = parse_u64(value);
      if (!number)
        return std::unexpected(ArgsStop{false, fmt::format("invalid --flags '{}': {}", value, number.error())});
      parsed.flags = *number;
    } else if (arg == "--disable-nvml") {
      parsed.disable_nvml = true;
    } else if (arg == "--debug") {
      parsed.debug = true;
    } else if (arg == "--help" || arg == "-h") {
      return std::unexpected(ArgsStop{true, std::string(kUsageLine)});
    } else {
      return std::unexpected(ArgsStop{false, fmt::format("unknown arg: {}", arg)});
    }
  }
  if (!have_pipe) return std::unexpected(ArgsStop{false, "--pipe is required"});
  return parsed;
}

}  // namespace vexa::sensor_worker
