// Command line of the latency probe: the strict grammar, its error messages and the usage text.
//
// Options match exactly and case-sensitively; a value is always the next argument unchanged (even
// when it begins with "--"); a repeated option overrides its earlier value; parsing stops at the
// first error. The caller prints "error: <message>" and the usage text for an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "latency_probe/ip_address.h"

namespace vexa::latency_probe {

enum class ProbeMode { Icmp, Tcp };

inline constexpr std::uint64_t kDefaultCount = 4;
inline constexpr std::uint64_t kMaxCount = 1000;
inline constexpr std::uint64_t kDefaultTimeoutMs = 500;

struct ProbeArgs {
  ProbeMode mode = ProbeMode::Icmp;
  IpAddress target;
  std::optional<std::uint16_t> port;  // present exactly in tcp mode
  std::uint64_t count = kDefaultCount;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;  // per attempt
};

struct HelpRequested {};

using ParsedCommandLine = std::variant<ProbeArgs, HelpRequested>;

// The complete usage text, every line ending in a line feed.
extern const std::string_view kUsageText;

// `args` are the arguments after the program name. The error is the message without "error: ".
[[nodiscard]] std::expected<ParsedCommandLine, std::string> parse_probe_args(std::span<const std::string> args);

// Full Unicode lower-casing of UTF-8 text (bytes that are not valid UTF-8 are kept as they are).
[[nodiscard]] std::string to_lower_unicode(std::string_view text);

// The unsigned integer grammar: an optional "+", then one or more decimal digits, at most `max`.
// The error is the reason text ("invalid digit found in string", ...).
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace vexa::latency_probe
