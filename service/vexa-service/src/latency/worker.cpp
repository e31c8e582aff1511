#include "service/vexa-service/src/latency/worker.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/child_output.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/utf8.h"

namespace vexa::service::latency {
namespace {

using namespace std::chrono_literals;

// After a kill, how long the runner waits for the child to end so that it can be reaped.
constexpr auto kReapWait = 250ms;

// Kills the child if the run is left by an exception before the child was settled.
class ChildGuard {
 public:
  explicit ChildGuard(platform::ChildProcess& child) : child_(child) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (!settled_) (void)child_.terminate(1);
  }
  void settled() { settled_ = true; }

 private:
  platform::ChildProcess& child_;
  bool settled_ = false;
};

// Terminates a child that may still run and gives it a moment to end, so that it is reaped.
asio::awaitable<void> kill_child(platform::ChildProcess& child, std::chrono::nanoseconds poll_interval) {
  (void)child.terminate(1);
  auto wait = platform::wait_for_exit(child, poll_interval);
  (void)co_await runtime::with_timeout(kReapWait, std::move(wait));
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a number too large or too small for a float: whether its decimal magnitude is above 1.
bool magnitude_above_one(std::string_view digits_and_exponent) {
  std::size_t i = 0;
  long long integer_digits = 0;  // significant digits before the point
  bool seen_nonzero = false;
  long long leading_fraction_zeros = 0;
  for (; i < digits_and_exponent.size() && is_digit(digits_and_exponent[i]); ++i) {
    if (digits_and_exponent[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
  }
  if (i < digits_and_exponent.size() && digits_and_exponent[i] == '.') {
    ++i;
    for (; i < digits_and_exponent.size() && is_digit(digits_and_exponent[i]); ++i)
      if (!seen_nonzero && digits_and_exponent[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        seen_nonzero = true;
      }
  }
  long long exponent = 0;
  if (i < digits_and_exponent.size()) {  // 'e' or 'E'
    std::string_view text = digits_and_exponent.substr(i + 1);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
    if (ec == std::errc::result_out_of_range) return !negative;
    if (negative) exponent = -exponent;
  }
  const long long magnitude = integer_digits > 0 ? integer_digits + exponent : exponent - leading_fraction_zeros;
  return magnitude > 0;
}

}  // namespace

std::vector<std::string> probe_arguments(const platform::IpAddress& target, ProbeMode mode, std::uint16_t port) {
  std::vector<std::string> arguments{"--target", platform::ip_address_text(target)};
  if (mode == ProbeMode::Tcp) {
    arguments.insert(arguments.end(), {"--mode", "tcp", "--port", std::to_string(port)});
  } else {
    arguments.insert(arguments.end(), {"--mode", "icmp"});
  }
  return arguments;
}

std::string output_text(std::span<const std::uint8_t> bytes) {
  // Each maximal prefix of a valid sequence that breaks off counts as one replaced sequence.
  const std::string text = utf8_lossy(as_chars(bytes));
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::expected<float, std::string> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  const std::unexpected<std::string> invalid(std::string("invalid float literal"));
  std::string_view rest = text;
  const bool negative = rest.front() == '-';
  if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
  const float sign = negative ? -1.0f : 1.0f;
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity"))
    return sign * std::numeric_limits<float>::infinity();
  if (iequals_ascii(rest, "nan")) return std::numeric_limits<float>::quiet_NaN();

  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return invalid;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return invalid;
  }
  if (i != rest.size()) return invalid;

  float value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
    return sign * (magnitude_above_one(rest) ? std::numeric_limits<float>::infinity() : 0.0f);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return invalid;
  return sign * value;
}

std::expected<float, std::string> parse_probe_rtt(std::span<const std::uint8_t> standard_output) {
  const std::string text = output_text(standard_output);
  auto value = parse_float(text);
  if (!value) return std::unexpected(fmt::format("failed to parse latency_probe output '{}': {}", text, value.error()));
  const float rtt = *value;
  if (!std::isfinite(rtt) || !(rtt > 0.0f) || rtt > kMaxRttMs) {
    // {fmt} writes "nan"; the line gives a NaN of either sign as "NaN".
    const std::string shown = std::isnan(rtt) ? std::string("NaN") : fmt::format("{}", rtt);
    return std::unexpected(fmt::format(
        "rejecting invalid RTT value from latency_probe: {} ms (must be finite and within (0, {}])", shown, kMaxRttMs));
  }
  return rtt;
}

asio::awaitable<std::expected<float, std::string>> measure_round_trip(std::shared_ptr<platform::Processes> processes,
                                                                      platform::WinPath probe_path,
                                                                      platform::IpAddress target, ProbeMode mode,
                                                                      std::uint16_t port, ProbeRunnerLimits limits) {
  platform::SpawnOptions options;
  options.image = std::move(probe_path);
  options.arguments = probe_arguments(target, mode, port);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  const auto executor = co_await asio::this_coro::executor;
  auto spawned = processes->spawn(executor, options);
  if (!spawned)
    co_return std::unexpected(
        fmt::format("failed to spawn latency_probe: {}", platform::os_error_text(spawned.error())));
  std::unique_ptr<platform::ChildProcess> child = std::move(*spawned);
  ChildGuard guard(*child);

  if (child->std_out() == nullptr || child->std_err() == nullptr) {
    co_await kill_child(*child, limits.exit_poll_interval);
    guard.settled();
    co_return std::unexpected(std::string("failed to capture latency_probe output pipes"));
  }

  // One byte more than the cap, so that an overflow shows.
  auto work = platform::collect_child_output(
      *child, {.stream_bytes = limits.output_cap_bytes + 1, .exit_poll_interval = limits.exit_poll_interval});
  auto collected = co_await runtime::with_timeout(limits.deadline, std::move(work));
  if (!collected) {
    co_await kill_child(*child, limits.exit_poll_interval);
    guard.settled();
    co_return std::unexpected(std::string("latency_probe subprocess timed out"));
  }
  guard.settled();

  const platform::ChildOutput& result = *collected;
  if (result.out.bytes.size() > limits.output_cap_bytes || result.err.bytes.size() > limits.output_cap_bytes)
    co_return std::unexpected(fmt::format("latency_probe output exceeded the {} byte cap", limits.output_cap_bytes));
  if (const auto& error = result.out.error ? result.out.error : result.err.error)
    co_return std::unexpected(fmt::format("failed to read latency_probe output: {}", platform::os_error_text(*error)));
  if (!result.exit_code)
    co_return std::unexpected(
        fmt::format("failed to wait for latency_probe: {}", platform::os_error_text(result.exit_code.error())));
  if (*result.exit_code != 0)
    co_return std::unexpected(
        fmt::format("latency_probe exited with code Some({}): {}", *result.exit_code, output_text(result.err.bytes)));
  co_return parse_probe_rtt(result.out.bytes);
}

asio::awaitable<void> run_latency_probe(std::shared_ptr<platform::Processes> processes, ProbeRun run,
                                        ProbeRunnerLimits limits) {
  // The flag is cleared on every way out, the last step of the run.
  struct EndProbe {
    GameProbeState& state;
    ~EndProbe() { state.end_probe(); }
  } end_probe{*run.state};
  auto measuring =
      measure_round_trip(std::move(processes), std::move(run.probe_path), run.target, run.mode, run.port, limits);
  auto measured = co_await std::move(measuring);
  if (measured) {
    run.state->last_rtt_ms.store(*measured, std::memory_order_release);
  } else {
    log::warn(kWorkerLogTarget, "{}", measured.error());
  }
}

}  // namespace vexa::service::latency
