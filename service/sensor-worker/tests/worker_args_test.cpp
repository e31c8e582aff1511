// The command line as a table: what each argument list yields, the texts of its refusals, and the
// exit code and standard-error text of the program's entry for them.

#include "service/sensor-worker/src/platform/worker_args.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/sensor-worker/src/platform/worker_main.h"

namespace vexa::sensor_worker {
namespace {

// `want` decides how a case is checked: when it is set, the parsed arguments must equal it and
// `stop_text` is not looked at; when it is empty, parsing must fail with exactly `stop_text`.
struct ArgsCase {
  std::string_view name;
  std::vector<std::string> args;
  std::optional<WorkerArgs> want;
  std::string stop_text;
};

const std::string kUsage(kUsageLine);

TEST(WorkerArgs, ParsesLeftToRight) {
  // The flag values probe the 64-bit range: 18446744073709551615 (2^64 - 1) is accepted and the
  // next number is refused. An option that takes a value consumes the next argument even if it
  // looks like an option, so "--pipe --debug" leaves debugging off.
  const ArgsCase cases[] = {
      {"pipe_only", {"--pipe", "\\\\.\\pipe\\w"}, WorkerArgs{std::nullopt, "\\\\.\\pipe\\w", false, false}, ""},
      {"everything", {"--debug", "--flags", "+7", "--disable-nvml", "--pipe", "p"}, WorkerArgs{7, "p", true, true}, ""},
      {"last_pipe_wins", {"--pipe", "a", "--pipe", "b"}, WorkerArgs{std::nullopt, "b", false, false}, ""},
      {"value_taken_whatever_it_is", {"--pipe", "--debug"}, WorkerArgs{std::nullopt, "--debug", false, false}, ""},
      {"flags_above_32_bits", {"--pipe", "p", "--flags", "4294967296"}, WorkerArgs{4294967296u, "p", false, false}, ""},
      {"flags_max",
       {"--pipe", "p", "--flags", "18446744073709551615"},
       WorkerArgs{18446744073709551615u, "p", false, false},
       ""},
      {"nothing", {}, std::nullopt, "--pipe is required"},
      {"help_stops_parsing", {"--debug", "--help", "--pipe", "x"}, std::nullopt, kUsage},
      {"short_help", {"-h"}, std::nullopt, kUsage},
      {"pipe_last", {"--pipe"}, std::nullopt, "--pipe requires a value"},
      {"flags_last", {"--pipe", "p", "--flags"}, std::nullopt, "--flags requires a value"},
      {"flags_negative",
       {"--pipe", "p", "--flags", "-7"},
       std::nullopt,
       "invalid --flags '-7': invalid digit found in string"},
      {"flags_hex",
       {"--pipe", "p", "--flags", "0x10"},
       std::nullopt,
       "invalid --flags '0x10': invalid digit found in string"},
      {"flags_lone_plus",
       {"--pipe", "p", "--flags", "+"},
       std::nullopt,
       "invalid --flags '+': invalid digit found in string"},
      {"flags_empty",
       {"--pipe", "p", "--flags", ""},
       std::nullopt,
       "invalid --flags '': cannot parse integer from empty string"},
      {"flags_too_large",
       {"--pipe", "p", "--flags", "18446744073709551616"},
       std::nullopt,
       "invalid --flags '18446744073709551616': number too large to fit in target type"},
      {"equals_form", {"--pipe=x"}, std::nullopt, "unknown arg: --pipe=x"},
      {"case_sensitive", {"--PIPE", "x"}, std::nullopt, "unknown arg: --PIPE"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure. An ASSERT in this loop leaves the whole test, so the
    // cases after the failing one do not run.
    SCOPED_TRACE(c.name);
    auto got = parse_worker_args(c.args);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.stop_text);
    }
  }
}

TEST(WorkerArgs, EntryPrintsTheStopTextAndExitsWith1BeforeTouchingAnything) {
  for (const auto& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"--bogus"}}) {
    std::string err;
    WorkerEnvironment environment;  // no facilities: none may be used
    environment.write_stderr = [&](std::string_view line) { err += line; };
    // Help also yields 1, because the parser returns the usage line the same way as a refusal.
    EXPECT_EQ(worker_main(args, environment), 1);
    auto parsed = parse_worker_args(args);
    // The expected text comes from the parser itself, so this checks only that the entry prints it
    // once, followed by a newline; the wording is pinned by the table above.
    EXPECT_EQ(err, parsed.error().text + "\n");
  }
}

TEST(WorkerArgs, InitFlagsCombineTheBaseTheLow32BitsAndTheNvmlBit) {
  EXPECT_EQ(extra_init_bits(WorkerArgs{}), 0u);
  EXPECT_EQ(vendor_init_flags(0), 0x184C0u);
  EXPECT_EQ(extra_init_bits(WorkerArgs{.disable_nvml = true}), 0x400000u);
  EXPECT_EQ(vendor_init_flags(0x400000), 0x4184C0u);
  // The bits are combined with the base: 0x184C0 with bit 0x1 gives 0x184C1.
  EXPECT_EQ(vendor_init_flags(extra_init_bits(WorkerArgs{.flags = 1})), 0x184C1u);
  EXPECT_EQ(extra_init_bits(WorkerArgs{.flags = 4294967296u}), 4294967296u);
  // 4294967296 is 2^32, whose low 32 bits are all zero, so only the base is left. The line above
  // shows that extra_init_bits() still passes the full value on; the cut to 32 bits happens in
  // vendor_init_flags().
  EXPECT_EQ(vendor_init_flags(4294967296u), 0x184C0u);
}

}  // namespace
}  // namespace vexa::sensor_worker
