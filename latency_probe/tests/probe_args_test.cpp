#include "latency_probe/probe_args.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vexa::latency_probe {
namespace {

std::expected<ParsedCommandLine, std::string> parse(std::vector<std::string> args) { return parse_probe_args(args); }

struct ErrorCase {
  std::vector<std::string> args;
  std::string want;
};

TEST(ProbeArgs, ReportsTheFirstErrorWithItsMessage) {
  const ErrorCase cases[] = {
      {{}, "--mode is required"},
      {{"--target", "1.2.3.4"}, "--mode is required"},
      {{"--verbose"}, "unknown argument: --verbose"},
      {{"--mode=tcp"}, "unknown argument: --mode=tcp"},
      {{"--MODE", "tcp"}, "unknown argument: --MODE"},
      {{"-H"}, "unknown argument: -H"},
      {{"--mode"}, "--mode requires a value"},
      {{"--mode", "tcp", "--target"}, "--target requires a value"},
      {{"--port"}, "--port requires a value"},
      {{"--count"}, "--count requires a value"},
      {{"--timeout"}, "--timeout requires a value"},
      {{"--mode", "Tcpx"}, "invalid mode 'tcpx': expected 'icmp' or 'tcp'"},
      {{"--mode", ""}, "invalid mode '': expected 'icmp' or 'tcp'"},
      // The value is the next argument even when it looks like an option.
      {{"--mode", "--target", "1.2.3.4"}, "invalid mode '--target': expected 'icmp' or 'tcp'"},
      {{"--target", "localhost"}, "invalid IP address 'localhost': invalid IP address syntax"},
      {{"--target", "1.2.3.4:80"}, "invalid IP address '1.2.3.4:80': invalid IP address syntax"},
      {{"--target", "fe80::1%eth0"}, "invalid IP address 'fe80::1%eth0': invalid IP address syntax"},
      {{"--port", "-1"}, "invalid port '-1': invalid digit found in string"},
      {{"--port", "65536"}, "invalid port '65536': number too large to fit in target type"},
      {{"--port", ""}, "invalid port '': cannot parse integer from empty string"},
      {{"--port", "+"}, "invalid port '+': invalid digit found in string"},
      {{"--port", "0x50"}, "invalid port '0x50': invalid digit found in string"},
      {{"--port", " 80"}, "invalid port ' 80': invalid digit found in string"},
      {{"--count", "0"}, "--count must be at least 1"},
      {{"--count", "1001"}, "--count must be at most 1000"},
      {{"--count", "18446744073709551616"},
       "invalid count '18446744073709551616': number too large to fit in target type"},
      {{"--count", "-"}, "invalid count '-': invalid digit found in string"},
      {{"--timeout", "0"}, "--timeout must be at least 1"},
      {{"--timeout", "1.5"}, "invalid timeout '1.5': invalid digit found in string"},
      {{"--timeout", ""}, "invalid timeout '': cannot parse integer from empty string"},
      {{"--target", "1.2.3.4", "--mode", "tcp"}, "--port is required when mode is 'tcp'"},
      // The port rule is checked before the missing target.
      {{"--mode", "icmp", "--port", "80"}, "--port is not valid when mode is 'icmp'"},
      {{"--mode", "tcp", "--mode", "icmp", "--target", "1.2.3.4", "--port", "80"},
       "--port is not valid when mode is 'icmp'"},
      {{"--mode", "tcp", "--port", "80"}, "--target is required"},
      {{"--mode", "icmp"}, "--target is required"},
      // An error before --help wins over it.
      {{"--bogus", "--help"}, "unknown argument: --bogus"},
      {{"--count", "0", "-h"}, "--count must be at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto got = parse(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(ProbeArgs, HelpEndsParsingWhereItStands) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--bogus"}, {"--mode", "tcp", "-h", "--count", "0"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto got = parse(args);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(*got));
  }
}

TEST(ProbeArgs, AcceptsValidCombinations) {
  struct Case {
    std::vector<std::string> args;
    ProbeMode mode;
    std::optional<std::uint16_t> port;
    std::uint64_t count;
    std::uint64_t timeout_ms;
  };
  const Case cases[] = {
      {{"--mode", "TCP", "--target", "10.0.0.1", "--port", "443"}, ProbeMode::Tcp, 443, 4, 500},
      {{"--target", "10.0.0.1", "--mode", "Icmp"}, ProbeMode::Icmp, std::nullopt, 4, 500},
      {{"--mode", "tcp", "--target", "::1", "--port", "+80"}, ProbeMode::Tcp, 80, 4, 500},
      {{"--mode", "tcp", "--target", "::1", "--port", "0"}, ProbeMode::Tcp, 0, 4, 500},
      {{"--mode", "tcp", "--target", "::1", "--port", "65535"}, ProbeMode::Tcp, 65535, 4, 500},
      {{"--mode", "icmp", "--target", "1.2.3.4", "--count", "1000", "--timeout", "1"},
       ProbeMode::Icmp,
       std::nullopt,
       1000,
       1},
      {{"--mode", "icmp", "--target", "1.2.3.4", "--count", "+001", "--count", "7"},
       ProbeMode::Icmp,
       std::nullopt,
       7,
       500},
      {{"--mode", "icmp", "--target", "1.2.3.4", "--timeout", "18446744073709551615"},
       ProbeMode::Icmp,
       std::nullopt,
       4,
       std::numeric_limits<std::uint64_t>::max()},
      {{"--mode", "tcp", "--mode", "icmp", "--target", "1.2.3.4"}, ProbeMode::Icmp, std::nullopt, 4, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto got = parse(c.args);
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto& args = std::get<ProbeArgs>(*got);
    EXPECT_EQ(args.mode, c.mode);
    EXPECT_EQ(args.port, c.port);
    EXPECT_EQ(args.count, c.count);
    EXPECT_EQ(args.timeout_ms, c.timeout_ms);
  }
}

TEST(ProbeArgs, TargetIsParsedAsIpv4FirstThenIpv6) {
  const auto v4 = parse({"--mode", "icmp", "--target", "203.0.113.7"});
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(std::get<ProbeArgs>(*v4).target, IpAddress(Ipv4Address{203, 0, 113, 7}));

  const auto v6 = parse({"--mode", "icmp", "--target", "::1"});
  ASSERT_TRUE(v6.has_value());
  Ipv6Address loopback{};
  loopback[15] = 1;
  EXPECT_EQ(std::get<ProbeArgs>(*v6).target, IpAddress(loopback));
}

TEST(ProbeArgs, ModeValueIsLowerCasedWithUnicodeRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"TCP", "tcp"},
      {"T\xC3\x87P", "t\xC3\xA7p"},                              // Ç -> ç
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot above
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3", "\xCF\x83"},                                  // a lone Σ -> σ
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // malformed UTF-8 kept as it is
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(to_lower_unicode(in), want);
  }
  const auto got = parse({"--mode", "T\xC3\x87P"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "invalid mode 't\xC3\xA7p': expected 'icmp' or 'tcp'");
}

TEST(ProbeArgs, UsageTextHasItsEighteenLines) {
  std::vector<std::string> lines;
  std::string_view rest = kUsageText;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "every line ends with a line feed";
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0],
            "usage: latency_probe --mode <icmp|tcp> --target <IP> [--port <PORT>] [--count <N>] "
            "[--timeout <MS>]");
  EXPECT_EQ(lines[1], "");
  // Option descriptions begin in column 23.
  for (std::size_t i = 3; i <= 8; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].find_first_not_of(' ', lines[i].find("  ", 2)), 22u);
  }
  EXPECT_EQ(lines[17], "  Errors are printed to stderr.");
}

}  // namespace
}  // namespace vexa::latency_probe
