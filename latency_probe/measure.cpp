#include "latency_probe/measure.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "latency_probe/icmp_echo.h"
#include "latency_probe/rtt.h"

namespace vexa::latency_probe {
namespace {

void write_line(std::ostream& stream, std::string_view text) {
  stream << text << '\n';
  stream.flush();
}

std::optional<float> mean_or_nothing(const std::vector<float>& rtts_ms) {
  if (rtts_ms.empty()) return std::nullopt;
  return mean_rtt_ms(rtts_ms);
}

}  // namespace

std::optional<float> measure_tcp(const ProbeArgs& args, ProbeNet& net, const MonotonicNow& now, std::ostream& err) {
  std::vector<float> rtts_ms;
  for (std::uint64_t attempt = 1; attempt <= args.count; ++attempt) {
    const auto start = now();
    auto connection = net.tcp_connect(args.target, *args.port, args.timeout_ms);
    if (!connection) {
      write_line(err, fmt::format("TCP connect attempt {}/{} failed: {}", attempt, args.count, connection.error()));
      continue;
    }
    // Taken before the socket is closed: the RTT covers socket creation and the handshake only.
    rtts_ms.push_back(rtt_ms_from_elapsed(now() - start));
  }
  return mean_or_nothing(rtts_ms);
}

std::optional<float> measure_icmp(const ProbeArgs& args, ProbeNet& net, const MonotonicNow& now, std::ostream& err) {
  // The receive time-out is a 32-bit millisecond value; a longer --timeout is clamped, so a receive
  // always ends (truncating it could turn into 0, which means "wait for ever").
  const auto receive_timeout_ms =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(args.timeout_ms, std::numeric_limits<std::uint32_t>::max()));
  auto socket = net.open_icmp(args.target, receive_timeout_ms);
  if (!socket) {
    write_line(err, socket.error());
    return std::nullopt;
  }

  const IcmpFamily family = is_ipv6(args.target) ? IcmpFamily::V6 : IcmpFamily::V4;
  const auto identifier = static_cast<std::uint16_t>(net.process_id() & 0xffff);
  std::vector<float> rtts_ms;
  std::array<std::uint8_t, kIcmpReceiveBufferSize> buffer{};
  for (std::uint64_t index = 0; index < args.count; ++index) {
    const std::uint64_t attempt = index + 1;
    const auto request = build_echo_request(family, identifier, static_cast<std::uint16_t>(index));
    const auto start = now();
    if (auto sent = (*socket)->send(request); !sent) {
      write_line(err,
                 fmt::format("ICMP ping attempt {}/{} sendto failed: WSA error {}", attempt, args.count, sent.error()));
      continue;
    }
    auto received = (*socket)->receive(buffer);
    if (!received) {
      write_line(err, fmt::format("ICMP ping attempt {}/{} recvfrom failed: WSA error {}", attempt, args.count,
                                  received.error()));
      continue;
    }
    const float rtt_ms = rtt_ms_from_elapsed(now() - start);
    // One datagram decides the attempt, whatever it is.
    const auto datagram = std::span<const std::uint8_t>(buffer.data(), *received);
    if (auto fault = check_echo_reply(family, datagram, identifier)) {
      write_line(err, fmt::format("ICMP ping attempt {}/{}: {}", attempt, args.count, *fault));
      continue;
    }
    rtts_ms.push_back(rtt_ms);
  }
  return mean_or_nothing(rtts_ms);
}

int run_latency_probe(std::span<const std::string> args, ProbeNet& net, const MonotonicNow& now, std::ostream& out,
                      std::ostream& err) {
  auto parsed = parse_probe_args(args);
  if (!parsed) {
    err << "error: " << parsed.error() << '\n' << kUsageText;
    err.flush();
    return kExitInvalidArguments;
  }
  if (std::holds_alternative<HelpRequested>(*parsed)) {
    err << kUsageText;
    err.flush();
    return kExitSuccess;
  }

  const auto& probe = std::get<ProbeArgs>(*parsed);
  const auto mean_ms =
      probe.mode == ProbeMode::Tcp ? measure_tcp(probe, net, now, err) : measure_icmp(probe, net, now, err);
  if (!mean_ms) {
    write_line(err, "all measurement attempts failed");
    return kExitAllAttemptsFailed;
  }
  write_line(out, format_rtt_ms(*mean_ms));
  return kExitSuccess;
}

}  // namespace vexa::latency_probe
