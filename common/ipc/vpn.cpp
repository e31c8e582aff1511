/*
 * Reads the VPN records that need more than the plain field walk, and brings stored configurations
 * of three generations into the current form. The `read` overloads take address bytes without
 * charging the budget, or run the generic read first and then check or normalise its result.
 * Stored bytes are tried against the newest form first, and the first form that consumes them
 * completely wins.
 */
#include "common/ipc/vpn.h"

#include <limits>
#include <utility>

#include <fmt/core.h>

namespace vexa::ipc {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

template <typename T>
std::optional<T> decode_whole(std::span<const std::uint8_t> stored) {
  // A new decoder for each attempt, so a failed one leaves neither a moved position nor a spent
  // budget to the next.
  codec::Decoder d(stored, codec::ChargeSchedule::service());
  T value{};
  using codec::read;
  // Leftover bytes count as failure; otherwise a form that happens to fit the beginning of the
  // data would be accepted.
  if (auto r = read(d, value); !r || d.remaining() != 0) return std::nullopt;
  return value;
}

SplitTunnelConfig from_older(bool enabled, SplitTunnelMode mode, std::vector<SplitTunnelAppEntry> apps,
                             std::vector<SplitTunnelRouteEntry> routes) {
  return SplitTunnelConfig{.enabled = enabled,
                           .mode = mode,
                           .dns_mode = SplitTunnelDnsMode::VpnOnly,
                           .apps = std::move(apps),
                           .routes = std::move(routes)};
}

}  // namespace

namespace ip {
codec::DecodeResult<void> read(codec::Decoder& d, V4& out, std::uint64_t) { return d.raw_uncharged(out.octets); }
codec::DecodeResult<void> read(codec::Decoder& d, V6& out, std::uint64_t) { return d.raw_uncharged(out.octets); }
}  // namespace ip

namespace socket_addr {
codec::DecodeResult<void> read(codec::Decoder& d, V4& out, std::uint64_t) {
  if (auto r = d.raw_uncharged(out.ip); !r) return r;
  return codec::read(d, out.port);
}
codec::DecodeResult<void> read(codec::Decoder& d, V6& out, std::uint64_t) {
  if (auto r = d.raw_uncharged(out.ip); !r) return r;
  return codec::read(d, out.port);
}
}  // namespace socket_addr

codec::DecodeResult<void> read(codec::Decoder& d, IpNetwork& out, std::uint64_t declared_item) {
  // The qualified name picks the generic field walk; an unqualified call could come back to this
  // overload.
  if (auto r = codec::read(d, out, declared_item); !r) return r;
  const unsigned max = std::holds_alternative<ip::V4>(out.address) ? 32 : 128;
  if (out.prefix_length > max)
    return std::unexpected(codec::DecodeError::other_string(
        fmt::format("prefix length {} exceeds the address family maximum of {}", out.prefix_length, max)));
  return {};
}

codec::DecodeResult<void> read(codec::Decoder& d, UnixTime& out, std::uint64_t declared_item) {
  if (auto r = codec::read(d, out, declared_item); !r) return r;
  // 10 s and 2,500,000,000 ns give a carry of 2, hence 12 s and 500,000,000 ns. The room is tested
  // by subtraction before the addition, which could otherwise wrap around.
  const std::uint64_t carry = out.nanoseconds / kNanosPerSecond;
  if (carry > std::numeric_limits<std::uint64_t>::max() - out.seconds)
    return std::unexpected(codec::DecodeError::invalid_duration());
  out.seconds += carry;
  out.nanoseconds %= kNanosPerSecond;
  if (out.seconds > kMaxRepresentableUnixSeconds) return std::unexpected(codec::DecodeError::invalid_system_time());
  return {};
}

std::optional<VpnInterfaceConfig> decode_stored_vpn_config(std::span<const std::uint8_t> stored) {
  if (stored.size() > kStoredVpnConfigLimitBytes) return std::nullopt;
  if (auto current = decode_whole<VpnInterfaceConfig>(stored)) return current;
  // A pre-DNS value without a split tunnel has the same bytes as the current form and was already
  // read above.
  if (auto pre_dns = decode_whole<PreDnsStoredVpnConfig>(stored)) {
    VpnInterfaceConfig config = std::move(pre_dns->base);
    if (pre_dns->split_tunnel) {
      auto& st = *pre_dns->split_tunnel;
      config.split_tunnel = from_older(st.enabled, st.mode, std::move(st.apps), std::move(st.routes));
    }
    config.tcp_ack_frequency = pre_dns->tcp_ack_frequency;
    return config;
  }
  if (auto legacy = decode_whole<LegacyStoredVpnConfig>(stored)) {
    VpnInterfaceConfig config = std::move(legacy->base);
    if (legacy->split_tunnel) {
      auto& st = *legacy->split_tunnel;
      std::vector<SplitTunnelAppEntry> apps;
      apps.reserve(st.apps.size());
      for (auto& app : st.apps)
        apps.push_back({.name = std::move(app.name), .full_path = std::move(app.full_path), .active = app.active});
      config.split_tunnel = from_older(st.enabled, st.mode, std::move(apps), std::move(st.routes));
    }
    config.tcp_ack_frequency.reset();
    return config;
  }
  return std::nullopt;
}

}  // namespace vexa::ipc
