#pragma once
// The sensor worker's command line: `--pipe NAME` (required), `--flags U64`, `--disable-nvml`,
// `--debug`, `--help`/`-h`. Options are whole, case-sensitive words; an option that takes a value
// takes the next argument whatever it is; a repeated option keeps its last value; parsing stops at
// the first error or at a help request.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::sensor_worker {

inline constexpr std::string_view kUsageLine =
    "usage: sensor_worker --pipe <\\\\.\\pipe\\name> [--flags <u64>] [--disable-nvml] [--debug]";

struct WorkerArgs {
  std::optional<std::uint64_t> flags;
  std::string pipe;
  bool disable_nvml = false;
  bool debug = false;
  friend bool operator==(const WorkerArgs&, const WorkerArgs&) = default;
};

// What stops the program before it starts: the text to print on standard error (the usage line
// for a help request, else the error), after which it exits with 1.
struct ArgsStop {
  bool help = false;
  std::string text;
};

// `args` without the program name.
[[nodiscard]] std::expected<WorkerArgs, ArgsStop> parse_worker_args(std::span<const std::string> args);

// A decimal u64 with one optional leading "+"; the error is the reason text
// ("cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type").
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

}  // namespace vexa::sensor_worker
