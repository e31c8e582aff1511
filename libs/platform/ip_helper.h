#pragma once
// IP Helper: the machine's network adapters with their addresses, DNS servers and gateways
// (GetAdaptersAddresses), LUID conversions, the IP forward (routing) table, the unicast address
// table, the per-family interface rows (GetIpInterfaceEntry / SetIpInterfaceEntry), an interface's
// DNS servers (SetInterfaceDnsSettings), the best route to an address (GetBestRoute2) and the
// change notifications of interfaces (NotifyIpInterfaceChange) and addresses (NotifyAddrChange).
//
// Interfaces are named by their 64-bit LUID; an interface that no longer exists answers 1168
// (ERROR_NOT_FOUND). Thread-safe; every call reads the system afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/ip_address.h"
#include "libs/platform/sync_events.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace iphlp {
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kGaaFlagIncludeGateways = 0x80;
// AF_UNSPEC, AF_INET, AF_INET6 as the calls take them.
inline constexpr std::uint16_t kAfUnspec = 0;
inline constexpr std::uint16_t kAfInet = 2;
inline constexpr std::uint16_t kAfInet6 = 23;
// DNS_INTERFACE_SETTINGS.
inline constexpr std::uint32_t kDnsInterfaceSettingsVersion1 = 1;
inline constexpr std::uint64_t kDnsSettingNameserver = 0x2;
inline constexpr std::uint32_t kErrorIoPending = 997;  // NotifyAddrChange: the request is armed
inline constexpr std::uint32_t kErrorNotSupported = 50;
// MIB_NOTIFICATION_TYPE.
inline constexpr std::uint32_t kMibParameterNotification = 0;
inline constexpr std::uint32_t kMibAddInstance = 1;
inline constexpr std::uint32_t kMibDeleteInstance = 2;
inline constexpr std::uint32_t kMibInitialNotification = 3;
}  // namespace iphlp

struct UnicastAddress {
  IpAddress address;
  std::uint8_t on_link_prefix_length = 0;
  friend bool operator==(const UnicastAddress&, const UnicastAddress&) = default;
};

// One IP_ADAPTER_ADDRESSES entry, the fields used.
struct AdapterAddresses {
  std::uint32_t if_index = 0;
  std::uint64_t luid = 0;
  std::string adapter_name;  // the interface GUID's text
  std::string friendly_name;
  std::vector<UnicastAddress> unicast;
  std::vector<IpAddress> dns_servers;
  std::vector<IpAddress> gateways;  // only with kGaaFlagIncludeGateways
  bool connected = true;            // IfOperStatusUp
  std::uint32_t if_type = 6;        // IFTYPE: 6 Ethernet, 24 software loopback, 71 IEEE 802.11, ...
  std::string dns_suffix;           // the connection-specific DNS suffix
  friend bool operator==(const AdapterAddresses&, const AdapterAddresses&) = default;
};

// One MIB_IPFORWARD_ROW2, the fields used. The next hop is the unspecified address of the
// destination's family for an on-link route.
struct ForwardRow {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  IpAddress destination;
  std::uint8_t prefix_length = 0;
  IpAddress next_hop;
  std::uint32_t metric = 0;
  std::uint32_t protocol = 3;                 // MIB_IPPROTO_NETMGMT
  std::uint32_t valid_lifetime = 0xFFFFFFFF;  // seconds; 0xFFFFFFFF is infinite, 0 a route being withdrawn
  friend bool operator==(const ForwardRow&, const ForwardRow&) = default;
};

// One MIB_UNICASTIPADDRESS_ROW, the fields used.
struct UnicastAddressRow {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  IpAddress address;
  std::uint8_t on_link_prefix_length = 0;
  std::uint32_t prefix_origin = 1;  // IpPrefixOriginManual
  std::uint32_t dad_state = 4;      // IpDadStatePreferred
  friend bool operator==(const UnicastAddressRow&, const UnicastAddressRow&) = default;
};

// One MIB_IPINTERFACE_ROW (per interface and family), the fields used.
struct IpInterfaceRow {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  std::uint16_t family = iphlp::kAfInet;
  bool use_automatic_metric = true;
  std::uint32_t metric = 0;
  std::uint32_t nl_mtu = 1500;
  std::uint32_t site_prefix_length = 0;
  bool connected = true;
  bool disable_default_routes = false;
  friend bool operator==(const IpInterfaceRow&, const IpInterfaceRow&) = default;
};

struct BestRoute {
  ForwardRow route;
  IpAddress source;
  friend bool operator==(const BestRoute&, const BestRoute&) = default;
};

struct DnsInterfaceSettings {
  std::uint32_t version = iphlp::kDnsInterfaceSettingsVersion1;
  std::uint64_t flags = 0;
  std::string name_server;  // "10.0.0.1,10.0.0.2"
};

// PIPINTERFACE_CHANGE_CALLBACK: the caller context given at registration, the changed row (may be
// null) and a MIB_NOTIFICATION_TYPE. Called on a thread of the notification source.
using InterfaceChangeCallback = void (*)(void* caller_context, const IpInterfaceRow* row,
                                         std::uint32_t notification_type);

// The handle of one NotifyIpInterfaceChange registration.
struct ChangeNotificationHandle {
  std::uint64_t id = 0;
  friend bool operator==(const ChangeNotificationHandle&, const ChangeNotificationHandle&) = default;
};

// The OVERLAPPED record of an address-change request: `event` is set when an address changes
// after the request was armed. The record must outlive the request (until it completes or is
// cancelled).
struct AddressChangeOverlapped {
  std::shared_ptr<Event> event;
};

class IpHelper {
 public:
  virtual ~IpHelper() = default;

  // GetAdaptersAddresses with a buffer of `buffer_bytes`. When the list does not fit: 111 and
  // `buffer_bytes` set to the size it needs now.
  [[nodiscard]] virtual WinResult<std::vector<AdapterAddresses>> get_adapters_addresses(
      std::uint16_t family, std::uint32_t flags, std::uint32_t& buffer_bytes) = 0;

  [[nodiscard]] virtual WinResult<std::uint32_t> convert_interface_luid_to_index(std::uint64_t luid) = 0;
  [[nodiscard]] virtual WinResult<std::uint64_t> convert_interface_index_to_luid(std::uint32_t if_index) = 0;
  [[nodiscard]] virtual WinResult<Guid> convert_interface_luid_to_guid(std::uint64_t luid) = 0;

  // GetIpForwardTable2 (kAfUnspec: both families).
  [[nodiscard]] virtual WinResult<std::vector<ForwardRow>> get_ip_forward_table(std::uint16_t family) = 0;
  // 5010 for a route that exists (same interface, destination and next hop).
  [[nodiscard]] virtual WinResult<void> create_ip_forward_entry(const ForwardRow& row) = 0;
  // 1168 for a route that does not exist.
  [[nodiscard]] virtual WinResult<void> delete_ip_forward_entry(const ForwardRow& row) = 0;

  [[nodiscard]] virtual WinResult<std::vector<UnicastAddressRow>> get_unicast_address_table(std::uint16_t family) = 0;
  [[nodiscard]] virtual WinResult<void> create_unicast_address_entry(const UnicastAddressRow& row) = 0;
  [[nodiscard]] virtual WinResult<void> delete_unicast_address_entry(const UnicastAddressRow& row) = 0;

  [[nodiscard]] virtual WinResult<IpInterfaceRow> get_ip_interface_entry(std::uint64_t luid, std::uint16_t family) = 0;
  [[nodiscard]] virtual WinResult<void> set_ip_interface_entry(const IpInterfaceRow& row) = 0;

  // The interface is named by its GUID. 87 for a version other than 1.
  [[nodiscard]] virtual WinResult<void> set_interface_dns_settings(const Guid& interface_guid,
                                                                   const DnsInterfaceSettings& settings) = 0;

  // The route Windows would use towards `destination` (optionally only over `source_luid`):
  // longest prefix first, then the lowest route metric plus interface metric. 1168 without one.
  [[nodiscard]] virtual WinResult<BestRoute> get_best_route2(const IpAddress& destination,
                                                             std::optional<std::uint64_t> source_luid) = 0;

  // NotifyIpInterfaceChange: `callback` runs with `caller_context` for every later interface
  // change of `family` (kAfUnspec: both), first once with kMibInitialNotification when
  // `initial_notification` is set; until the registration is cancelled.
  [[nodiscard]] virtual WinResult<ChangeNotificationHandle> notify_ip_interface_change(std::uint16_t family,
                                                                                       InterfaceChangeCallback callback,
                                                                                       void* caller_context,
                                                                                       bool initial_notification) {
    (void)family, (void)callback, (void)caller_context, (void)initial_notification;
    return std::unexpected(WinError{iphlp::kErrorNotSupported});
  }
  // CancelMibChangeNotify2: once it returns the callback runs no more. 87 for an unknown handle.
  [[nodiscard]] virtual WinResult<void> cancel_mib_change_notify2(ChangeNotificationHandle handle) {
    (void)handle;
    return std::unexpected(WinError{iphlp::kErrorNotSupported});
  }
  // NotifyAddrChange with an overlapped record: arms a one-shot request that sets
  // `overlapped.event` at the next change of the unicast address table; answers kErrorIoPending
  // (997) when armed, another error code otherwise. Arming an armed record again keeps one request.
  [[nodiscard]] virtual std::uint32_t notify_addr_change(AddressChangeOverlapped& overlapped) {
    (void)overlapped;
    return iphlp::kErrorNotSupported;
  }
  // CancelIPChangeNotify: false when the record had no pending request.
  virtual bool cancel_ip_change_notify(AddressChangeOverlapped& overlapped) {
    (void)overlapped;
    return false;
  }
};

}  // namespace vexa::platform
