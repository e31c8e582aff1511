#include "latency_probe/probe_args.h"
#include "libs/runtime/utf8.h"

#include <limits>
#include <locale>
#include <vector>

namespace vexa::latency_probe {

const std::string_view kUsageText =
    "usage: latency_probe --mode <icmp|tcp> --target <IP> [--port <PORT>] [--count <N>] [--timeout <MS>]\n"
    "\n"
    "Options:\n"
    "  --mode <icmp|tcp>   Measurement mode: 'icmp' for ICMP echo, 'tcp' for TCP handshake\n"
    "  --target <IP>       Target IP address to measure latency to\n"
    "  --port <PORT>       Port for TCP mode (required when mode is tcp)\n"
    "  --count <N>         Number of measurements to perform (default: 4)\n"
    "  --timeout <MS>      Timeout in milliseconds for each attempt (default: 500)\n"
    "  --help, -h          Show this help message\n"
    "\n"
    "Exit Codes:\n"
    "  0  Success - latency printed to stdout\n"
    "  2  Invalid arguments or a measurement mode unsupported on this platform\n"
    "  3  All measurement attempts failed\n"
    "\n"
    "Output:\n"
    "  On success, prints average latency in milliseconds as a floating-point number to stdout.\n"
    "  Errors are printed to stderr.\n";

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The C.UTF-8 locale carries the Unicode case tables; without it only ASCII is lower-cased.
const std::locale& unicode_locale() {
  static const std::locale locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

bool is_case_ignorable(char32_t cp) {
  return cp == U'\'' || cp == U'.' || cp == U':' || cp == U'^' || cp == U'`' || cp == 0xAD || cp == 0xB7 ||
         cp == 0x2019 || (cp >= 0x300 && cp <= 0x36F);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  struct Unit {
    char32_t cp;
    char raw;  // the byte itself when cp is kInvalid
  };
  std::vector<Unit> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    units.push_back({next_utf8(text, pos, kInvalid), text[start]});
  }

  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(unicode_locale());
  const auto is_cased = [&](char32_t cp) {
    if (cp == kInvalid) return false;
    const auto wc = static_cast<wchar_t>(cp);
    return ctype.is(std::ctype_base::upper, wc) || ctype.is(std::ctype_base::lower, wc);
  };
  // Capital sigma becomes final sigma at the end of a word: after a cased letter and not before one,
  // looking past case-ignorable characters.
  const auto is_final_sigma = [&](std::size_t at) {
    bool cased_before = false;
    for (std::size_t i = at; i-- > 0;) {
      if (is_case_ignorable(units[i].cp)) continue;
      cased_before = is_cased(units[i].cp);
      break;
    }
    if (!cased_before) return false;
    for (std::size_t i = at + 1; i < units.size(); ++i) {
      if (is_case_ignorable(units[i].cp)) continue;
      return !is_cased(units[i].cp);
    }
    return true;
  };

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t cp = units[i].cp;
    if (cp == kInvalid) {
      out += units[i].raw;
    } else if (cp == 0x130) {  // capital I with dot above: the one full mapping into two characters
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3) {
      append_utf8(out, is_final_sigma(i) ? 0x3C2 : 0x3C3);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else {
      append_utf8(out, static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(cp))));
    }
  }
  return out;
}

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  // Character by character, so the first fault in reading order decides the reason.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<ParsedCommandLine, std::string> parse_probe_args(std::span<const std::string> args) {
  std::optional<ProbeMode> mode;
  std::optional<IpAddress> target;
  std::optional<std::uint16_t> port;
  std::uint64_t count = kDefaultCount;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequested{};

    const bool takes_value =
        arg == "--mode" || arg == "--target" || arg == "--port" || arg == "--count" || arg == "--timeout";
    if (!takes_value) return std::unexpected("unknown argument: " + arg);
    if (i + 1 == args.size()) return std::unexpected(arg + " requires a value");
    const std::string& value = args[++i];

    if (arg == "--mode") {
      const std::string lowered = to_lower_unicode(value);
      if (lowered == "icmp") {
        mode = ProbeMode::Icmp;
      } else if (lowered == "tcp") {
        mode = ProbeMode::Tcp;
      } else {
        return std::unexpected("invalid mode '" + lowered + "': expected 'icmp' or 'tcp'");
      }
    } else if (arg == "--target") {
      target = parse_ip_address(value);
      if (!target) {
        return std::unexpected("invalid IP address '" + value + "': invalid IP address syntax");
      }
    } else if (arg == "--port") {
      auto parsed = parse_unsigned(value, std::numeric_limits<std::uint16_t>::max());
      if (!parsed) return std::unexpected("invalid port '" + value + "': " + parsed.error());
      port = static_cast<std::uint16_t>(*parsed);
    } else if (arg == "--count") {
      auto parsed = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
      if (!parsed) return std::unexpected("invalid count '" + value + "': " + parsed.error());
      if (*parsed == 0) return std::unexpected(std::string("--count must be at least 1"));
      if (*parsed > kMaxCount) {
        return std::unexpected("--count must be at most " + std::to_string(kMaxCount));
      }
      count = *parsed;
    } else {
      auto parsed = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
      if (!parsed) return std::unexpected("invalid timeout '" + value + "': " + parsed.error());
      if (*parsed == 0) return std::unexpected(std::string("--timeout must be at least 1"));
      timeout_ms = *parsed;
    }
  }

  if (!mode) return std::unexpected(std::string("--mode is required"));
  if (*mode == ProbeMode::Tcp && !port) {
    return std::unexpected(std::string("--port is required when mode is 'tcp'"));
  }
  if (*mode == ProbeMode::Icmp && port) {
    return std::unexpected(std::string("--port is not valid when mode is 'icmp'"));
  }
  if (!target) return std::unexpected(std::string("--target is required"));
  return ProbeArgs{*mode, *target, port, count, timeout_ms};
}

}  // namespace vexa::latency_probe
