#pragma once
// VPN requests of the service pipe (`VpnRequest`, the payload of `ClientMessage` 2) and the records
// they carry: the WireGuard interface configuration `VpnInterfaceConfig` with its peers, addresses
// and split-tunnel settings. The service also keeps the last configuration it brought up as the
// stored value `lastVpnConfig`; `decode_stored_vpn_config` reads it in its current form and in the
// two older forms that earlier versions wrote.
//
// Keys are secrets: their debug text is redacted, never their bytes. Field order and enum indices
// are fixed (append only).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::ipc {

// A 32-byte WireGuard key: 32 raw bytes on the wire; the debug text never shows them.
struct WireGuardKey {
  static constexpr std::string_view kTypeName = "WireGuardKey";
  std::array<std::uint8_t, 32> bytes{};
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("bytes", r.bytes);
  }
  friend bool operator==(const WireGuardKey&, const WireGuardKey&) = default;
};
inline void debug_text(debug::DebugWriter& w, const WireGuardKey&) { w.raw("WireGuardKey(<redacted>)"); }

namespace ip {
struct V4 {
  static constexpr std::string_view kTypeName = "V4";
  std::array<std::uint8_t, 4> octets{};  // first octet first
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("octets", r.octets);
  }
  friend bool operator==(const V4&, const V4&) = default;
};
struct V6 {
  static constexpr std::string_view kTypeName = "V6";
  std::array<std::uint8_t, 16> octets{};  // first byte first
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("octets", r.octets);
  }
  friend bool operator==(const V6&, const V6&) = default;
};
// The address bytes cost nothing beyond their tag.
codec::DecodeResult<void> read(codec::Decoder& d, V4& out, std::uint64_t declared_item = 0);
codec::DecodeResult<void> read(codec::Decoder& d, V6& out, std::uint64_t declared_item = 0);
}  // namespace ip

struct IpAddr : std::variant<ip::V4, ip::V6> {
  static constexpr std::string_view kTypeName = "IpAddr";
  using variant::variant;
};

// An address and a prefix length (one raw byte, at most 32 for IPv4 and 128 for IPv6).
struct IpNetwork {
  static constexpr std::string_view kTypeName = "IpNetwork";
  IpAddr address;
  std::uint8_t prefix_length = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("address", r.address);
    v("prefix_length", r.prefix_length);
  }
  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};
// Refuses a prefix length above the family's maximum.
codec::DecodeResult<void> read(codec::Decoder& d, IpNetwork& out, std::uint64_t declared_item = 0);

namespace socket_addr {
struct V4 {
  static constexpr std::string_view kTypeName = "V4";
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("ip", r.ip);
    v("port", r.port);
  }
  friend bool operator==(const V4&, const V4&) = default;
};
struct V6 {
  static constexpr std::string_view kTypeName = "V6";
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("ip", r.ip);
    v("port", r.port);
  }
  friend bool operator==(const V6&, const V6&) = default;
};
// The address bytes cost nothing beyond their tag; the port is charged as any u16.
codec::DecodeResult<void> read(codec::Decoder& d, V4& out, std::uint64_t declared_item = 0);
codec::DecodeResult<void> read(codec::Decoder& d, V6& out, std::uint64_t declared_item = 0);
}  // namespace socket_addr

struct SocketAddr : std::variant<socket_addr::V4, socket_addr::V6> {
  static constexpr std::string_view kTypeName = "SocketAddr";
  using variant::variant;
};

// A point in time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC. Earlier times have no
// wire form; whoever converts a clock value into this record refuses them.
struct UnixTime {
  static constexpr std::string_view kTypeName = "UnixTime";
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below one billion once read
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("seconds", r.seconds);
    v("nanoseconds", r.nanoseconds);
  }
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};
// The largest second count a Windows FILETIME (signed 100-ns units since 1601) can hold.
inline constexpr std::uint64_t kMaxRepresentableUnixSeconds = 910'692'730'085;
// Carries nanoseconds of one billion or more into the seconds; a carry past the largest second
// count is "invalid duration", a time past what the system clock holds "invalid system time".
codec::DecodeResult<void> read(codec::Decoder& d, UnixTime& out, std::uint64_t declared_item = 0);

struct WireGuardPeer {
  static constexpr std::string_view kTypeName = "WireGuardPeer";
  WireGuardKey public_key;
  std::optional<WireGuardKey> preshared_key;
  SocketAddr endpoint;
  std::optional<UnixTime> last_handshake;  // when the adapter reports one
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint16_t persistent_keepalive = 0;  // seconds
  std::vector<IpNetwork> allowed_ips;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("public_key", r.public_key);
    v("preshared_key", r.preshared_key);
    v("endpoint", r.endpoint);
    v("last_handshake", r.last_handshake);
    v("tx_bytes", r.tx_bytes);
    v("rx_bytes", r.rx_bytes);
    v("persistent_keepalive", r.persistent_keepalive);
    v("allowed_ips", r.allowed_ips, codec::Reserve{18});
  }
  friend bool operator==(const WireGuardPeer&, const WireGuardPeer&) = default;
};

// Split tunnel ------------------------------------------------------------------------------------

enum class SplitTunnelMode : std::uint8_t { Exclude, Include };
constexpr auto codec_enum(SplitTunnelMode) {
  return codec::EnumDescription<2>{"SplitTunnelMode", {"Exclude", "Include"}};
}

enum class SplitTunnelDnsMode : std::uint8_t { VpnOnly, FollowAppRules };
constexpr auto codec_enum(SplitTunnelDnsMode) {
  return codec::EnumDescription<2>{"SplitTunnelDnsMode", {"VpnOnly", "FollowAppRules"}};
}

enum class RouteType : std::uint8_t { IpAddress, Hostname, Network };
constexpr auto codec_enum(RouteType) {
  return codec::EnumDescription<3>{"RouteType", {"IpAddress", "Hostname", "Network"}};
}

struct SplitTunnelAppEntry {
  static constexpr std::string_view kTypeName = "SplitTunnelAppEntry";
  std::string name;
  std::string full_path;  // the executable's full path
  bool active = false;    // inactive entries are ignored everywhere
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("full_path", r.full_path);
    v("active", r.active);
  }
  friend bool operator==(const SplitTunnelAppEntry&, const SplitTunnelAppEntry&) = default;
};

struct SplitTunnelRouteEntry {
  static constexpr std::string_view kTypeName = "SplitTunnelRouteEntry";
  RouteType route_type = RouteType::IpAddress;
  std::string value;  // the address, the network (address/prefix) or the host name
  bool active = false;
  bool system = false;  // added by the program, not by the user
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("route_type", r.route_type);
    v("value", r.value);
    v("active", r.active);
    v("system", r.system);
  }
  friend bool operator==(const SplitTunnelRouteEntry&, const SplitTunnelRouteEntry&) = default;
};

// Service budget reservations: app entry 56, legacy app entry 144, route entry 32.
inline constexpr codec::Reserve kAppEntryReserve{56};
inline constexpr codec::Reserve kLegacyAppEntryReserve{144};
inline constexpr codec::Reserve kRouteEntryReserve{32};

struct SplitTunnelConfig {
  static constexpr std::string_view kTypeName = "SplitTunnelConfig";
  bool enabled = false;
  SplitTunnelMode mode = SplitTunnelMode::Exclude;
  SplitTunnelDnsMode dns_mode = SplitTunnelDnsMode::VpnOnly;
  std::vector<SplitTunnelAppEntry> apps;
  std::vector<SplitTunnelRouteEntry> routes;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
    v("mode", r.mode);
    v("dns_mode", r.dns_mode);
    v("apps", r.apps, kAppEntryReserve);
    v("routes", r.routes, kRouteEntryReserve);
  }
  friend bool operator==(const SplitTunnelConfig&, const SplitTunnelConfig&) = default;
};

// Interface configuration ---------------------------------------------------------------------------

struct VpnInterfaceConfig {
  static constexpr std::string_view kTypeName = "VpnInterfaceConfig";
  std::optional<WireGuardKey> private_key;
  std::vector<IpNetwork> addresses;
  std::optional<std::uint16_t> listen_port;
  std::vector<WireGuardPeer> peers;
  std::vector<std::string> dns_servers;  // set on the adapter as they are
  bool local_network_access = false;
  std::optional<SplitTunnelConfig> split_tunnel;
  std::optional<std::uint8_t> tcp_ack_frequency;  // the adapter's TCP acknowledgement override
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("private_key", r.private_key);
    v("addresses", r.addresses, codec::Reserve{18});
    v("listen_port", r.listen_port);
    v("peers", r.peers, codec::Reserve{152});
    v("dns_servers", r.dns_servers, codec::Reserve{24});
    v("local_network_access", r.local_network_access);
    v("split_tunnel", r.split_tunnel);
    v("tcp_ack_frequency", r.tcp_ack_frequency);
  }
  friend bool operator==(const VpnInterfaceConfig&, const VpnInterfaceConfig&) = default;
};

// Older stored forms of `lastVpnConfig` ------------------------------------------------------------

// Written before the DNS mode existed.
struct PreDnsSplitTunnelConfig {
  static constexpr std::string_view kTypeName = "PreDnsSplitTunnelConfig";
  bool enabled = false;
  SplitTunnelMode mode = SplitTunnelMode::Exclude;
  std::vector<SplitTunnelAppEntry> apps;
  std::vector<SplitTunnelRouteEntry> routes;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
    v("mode", r.mode);
    v("apps", r.apps, kAppEntryReserve);
    v("routes", r.routes, kRouteEntryReserve);
  }
  friend bool operator==(const PreDnsSplitTunnelConfig&, const PreDnsSplitTunnelConfig&) = default;
};

// A legacy app entry: the current entry's three fields, then four the current form drops.
struct LegacySplitTunnelAppEntry {
  static constexpr std::string_view kTypeName = "LegacySplitTunnelAppEntry";
  std::string name;
  std::string full_path;
  bool active = false;
  std::optional<std::string> legacy_text_4;
  std::optional<std::string> legacy_text_5;
  std::optional<std::uint64_t> legacy_number_6;
  std::optional<std::string> legacy_text_7;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("full_path", r.full_path);
    v("active", r.active);
    v("legacy_text_4", r.legacy_text_4);
    v("legacy_text_5", r.legacy_text_5);
    v("legacy_number_6", r.legacy_number_6);
    v("legacy_text_7", r.legacy_text_7);
  }
  friend bool operator==(const LegacySplitTunnelAppEntry&, const LegacySplitTunnelAppEntry&) = default;
};

struct LegacySplitTunnelConfig {
  static constexpr std::string_view kTypeName = "LegacySplitTunnelConfig";
  bool enabled = false;
  SplitTunnelMode mode = SplitTunnelMode::Exclude;
  std::vector<LegacySplitTunnelAppEntry> apps;
  std::vector<SplitTunnelRouteEntry> routes;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
    v("mode", r.mode);
    v("apps", r.apps, kLegacyAppEntryReserve);
    v("routes", r.routes, kRouteEntryReserve);
  }
  friend bool operator==(const LegacySplitTunnelConfig&, const LegacySplitTunnelConfig&) = default;
};

// Fields 1 to 6 as in the current form, then the pre-DNS split tunnel and the TCP ACK byte.
struct PreDnsStoredVpnConfig {
  static constexpr std::string_view kTypeName = "PreDnsStoredVpnConfig";
  VpnInterfaceConfig base;  // fields 1 to 6 only; its split tunnel and TCP ACK byte stay unused
  std::optional<PreDnsSplitTunnelConfig> split_tunnel;
  std::optional<std::uint8_t> tcp_ack_frequency;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    common_fields(v, r.base);
    v("split_tunnel", r.split_tunnel);
    v("tcp_ack_frequency", r.tcp_ack_frequency);
  }
  template <typename V, typename Base>
  static void common_fields(V& v, Base& b) {
    v("private_key", b.private_key);
    v("addresses", b.addresses, codec::Reserve{18});
    v("listen_port", b.listen_port);
    v("peers", b.peers, codec::Reserve{152});
    v("dns_servers", b.dns_servers, codec::Reserve{24});
    v("local_network_access", b.local_network_access);
  }
  friend bool operator==(const PreDnsStoredVpnConfig&, const PreDnsStoredVpnConfig&) = default;
};

// Fields 1 to 6, then the legacy split tunnel; the record ends there.
struct LegacyStoredVpnConfig {
  static constexpr std::string_view kTypeName = "LegacyStoredVpnConfig";
  VpnInterfaceConfig base;  // fields 1 to 6 only
  std::optional<LegacySplitTunnelConfig> split_tunnel;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    PreDnsStoredVpnConfig::common_fields(v, r.base);
    v("split_tunnel", r.split_tunnel);
  }
  friend bool operator==(const LegacyStoredVpnConfig&, const LegacyStoredVpnConfig&) = default;
};

// The largest stored value the service reads.
inline constexpr std::size_t kStoredVpnConfigLimitBytes = 1'048'576;

// Reads a stored `lastVpnConfig` value: the current form, else the pre-DNS form, else the legacy
// form, each from the start with a fresh 1 MiB budget and with no byte left over. An older form
// comes back converted (DNS mode `VpnOnly`; legacy apps keep their first three fields; the legacy
// form has no TCP ACK byte). Nothing when no form reads, or the value is over 1 MiB.
[[nodiscard]] std::optional<VpnInterfaceConfig> decode_stored_vpn_config(std::span<const std::uint8_t> stored);

// Requests --------------------------------------------------------------------------------------------

namespace vpn {
struct Hello {
  static constexpr std::string_view kTypeName = "Hello";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct CreateInterface {
  static constexpr std::string_view kTypeName = "CreateInterface";
  VpnInterfaceConfig config;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("config", r.config);
  }
  friend bool operator==(const CreateInterface&, const CreateInterface&) = default;
};
struct SwitchInterface {
  static constexpr std::string_view kTypeName = "SwitchInterface";
  VpnInterfaceConfig config;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("config", r.config);
  }
  friend bool operator==(const SwitchInterface&, const SwitchInterface&) = default;
};
struct RemoveInterface {
  static constexpr std::string_view kTypeName = "RemoveInterface";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const RemoveInterface&, const RemoveInterface&) = default;
};
struct RequestInterfaceDetails {
  static constexpr std::string_view kTypeName = "RequestInterfaceDetails";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const RequestInterfaceDetails&, const RequestInterfaceDetails&) = default;
};
struct UpdateSplitTunnel {
  static constexpr std::string_view kTypeName = "UpdateSplitTunnel";
  std::uint64_t request_id = 0;
  SplitTunnelConfig config;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("config", r.config);
  }
  friend bool operator==(const UpdateSplitTunnel&, const UpdateSplitTunnel&) = default;
};
struct RequestRecoveryReadback {
  static constexpr std::string_view kTypeName = "RequestRecoveryReadback";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const RequestRecoveryReadback&, const RequestRecoveryReadback&) = default;
};
}  // namespace vpn

struct VpnRequest : std::variant<vpn::Hello, vpn::CreateInterface, vpn::SwitchInterface, vpn::RemoveInterface,
                                 vpn::RequestInterfaceDetails, vpn::UpdateSplitTunnel, vpn::RequestRecoveryReadback> {
  static constexpr std::string_view kTypeName = "VpnRequest";
  using variant::variant;
};

}  // namespace vexa::ipc
