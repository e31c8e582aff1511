#pragma once
// The filtering engine as the VPN's firewall and split tunnel use it: the counted engine handle,
// the process-wide FWPM_ENGINE_MUTEX that admits one transaction of the whole service at a time,
// the transaction runner, the `FilterTransaction` operations every rule-building routine goes
// through, the three firewall sublayers and their removal, and the application ids of paths.
//
// Every call returns the raw filtering-platform status (a `u32`) on failure; nothing here retries.
// Nothing may be called from inside a transaction body except through its `FilterTransaction`:
// the engine mutex is not re-entrant. Log target `kFilteringLogTarget`.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/filtering_engine.h"
#include "libs/runtime/poison_mutex.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::firewall {

inline constexpr std::string_view kFilteringLogTarget =
    "vexa_service::vpn_service::platform::windows::firewall::filtering";
inline constexpr std::string_view kSplitTunnelLogTarget = "vexa_service::vpn_service::platform::windows::split_tunnel";

using WfpStatus = std::uint32_t;
template <typename T>
using WfpResult = std::expected<T, WfpStatus>;
using FilterIds = std::vector<std::uint64_t>;
using AppId = platform::ByteBlob;

inline constexpr platform::Guid kMainSublayerKey{
    0x3F9A1C27, 0x7B54, 0x4E2D, {0x8C, 0xAF, 0x12, 0xD4, 0xB8, 0xF9, 0x03, 0x6E}};
inline constexpr platform::Guid kDnsSublayerKey{
    0xC2E5B920, 0x3F47, 0x4C8A, {0xBD, 0x92, 0x3A, 0x6F, 0x9D, 0x1E, 0x72, 0xB4}};
inline constexpr platform::Guid kIncludeIpv6SublayerKey{
    0x7D2F4A61, 0x9C3E, 0x4B8F, {0xA1, 0x57, 0x6E, 0x0D, 0x2C, 0x91, 0x5F, 0x38}};
inline constexpr std::string_view kMainSublayerName = "VexaVpnMainFirewallSublayer";
inline constexpr std::string_view kDnsSublayerName = "VexaVpnDnsFirewallSublayer";
inline constexpr std::string_view kIncludeIpv6SublayerName = "VexaVpnIncludeIpv6Sublayer";
inline constexpr std::string_view kFallbackLayerName = "VexaVpnFallbackLayer";
inline constexpr std::uint16_t kSublayerWeight = 0xFFFF;

// The four ALE authorisation layers, in the order every walk over all four takes.
inline constexpr std::array<platform::Layer, 4> kAleLayers{
    platform::Layer::AleAuthConnectV4, platform::Layer::AleAuthRecvAcceptV4, platform::Layer::AleAuthConnectV6,
    platform::Layer::AleAuthRecvAcceptV6};

// The display name of a filter in `sublayer` (and of the sublayer itself).
[[nodiscard]] std::string_view sublayer_display_name(const platform::Guid& sublayer);

// An IPv4 network: the address in network order and an 8-bit prefix length.
struct Ipv4Network {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t prefix_length = 32;
  friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;
};
struct Ipv6Network {
  std::array<std::uint8_t, 16> address{};
  std::uint8_t prefix_length = 128;
  friend bool operator==(const Ipv6Network&, const Ipv6Network&) = default;
};
// "10.0.0.0/8", "fe80::/10".
[[nodiscard]] std::string network_text(const Ipv4Network& network);
[[nodiscard]] std::string network_text(const Ipv6Network& network);

// FWP_V4_ADDR_MASK: host byte order; the mask is all ones shifted left by 32 minus the prefix,
// 0 for prefix 0 or a prefix over 32.
[[nodiscard]] platform::V4AddrMask v4_addr_mask(const Ipv4Network& network);

// A split-tunnel application rule: per application, the remote networks of each family and a port.
struct AppRule {
  std::vector<AppId> app_ids;
  std::vector<Ipv4Network> ipv4;
  std::vector<Ipv6Network> ipv6;
  std::uint16_t remote_port = 0;
};

// A shared, counted owner of one engine handle; the last copy closes it (FwpmEngineClose0).
class EngineHandle {
 public:
  EngineHandle(std::shared_ptr<platform::FilteringEngine> engine, platform::EngineHandleValue value);
  [[nodiscard]] platform::FilteringEngine& engine() const { return *owner_->engine; }
  [[nodiscard]] platform::EngineHandleValue value() const { return owner_->value; }
  [[nodiscard]] long use_count() const { return owner_.use_count(); }

 private:
  struct Owner {
    std::shared_ptr<platform::FilteringEngine> engine;
    platform::EngineHandleValue value = 0;
    ~Owner();
  };
  std::shared_ptr<Owner> owner_;
};

// FwpmEngineOpen0 (local machine, RPC_C_AUTHN_WINNT, no identity, no session). Logs ERROR
// "FwpmEngineOpen0 failed: {}" on failure.
[[nodiscard]] WfpResult<EngineHandle> open_wfp_engine(std::shared_ptr<platform::FilteringEngine> engine);

// FWPM_ENGINE_MUTEX: guards no data; holding it is the right to run a transaction. A holder that
// panicked poisons it, and the next taker ends the process ("FWPM_ENGINE_MUTEX poisoned").
[[nodiscard]] PoisonMutex<std::monostate>& fwpm_engine_mutex();
inline constexpr std::string_view kEngineMutexPoisoned = "FWPM_ENGINE_MUTEX poisoned";

// The operations a transaction body may call, in this order. Each returns the status of the failed
// call; the filter-adding ones return the new ids in the order added. Weights are 8-bit.
class FilterTransaction {
 public:
  virtual ~FilterTransaction() = default;
  [[nodiscard]] virtual WfpResult<void> remove_firewall_sublayers() = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_ipv4_address_filters(
      platform::FilterAction action, std::uint8_t weight, const platform::Guid& sublayer,
      std::optional<std::uint64_t> interface_luid, std::vector<Ipv4Network> networks, std::uint16_t remote_port) = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_ipv6_address_filters(
      platform::FilterAction action, std::uint8_t weight, const platform::Guid& sublayer,
      std::optional<std::uint64_t> interface_luid, std::vector<Ipv6Network> networks, std::uint16_t remote_port) = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_app_permit_filters(std::uint8_t weight, const platform::Guid& sublayer,
                                                                    std::span<const AppId> app_ids) = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_app_block_filters(std::uint8_t weight, const platform::Guid& sublayer,
                                                                   std::span<const AppId> app_ids) = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_app_rule_filters(platform::FilterAction action, std::uint8_t weight,
                                                                  const platform::Guid& sublayer,
                                                                  const AppRule& rule) = 0;
  [[nodiscard]] virtual WfpResult<FilterIds> add_local_address_filters(platform::FilterAction action,
                                                                       std::uint8_t weight,
                                                                       const platform::Guid& sublayer,
                                                                       Ipv4Network network) = 0;
  // FWP_E_FILTER_NOT_FOUND counts as deleted; another status stops after a WARN and is returned.
  [[nodiscard]] virtual WfpResult<void> delete_filters_by_id(std::span<const std::uint64_t> ids,
                                                             std::string_view label) = 0;
  // 183, 5010 and FWP_E_ALREADY_EXISTS count as success.
  [[nodiscard]] virtual WfpResult<void> add_sublayer(const platform::Guid& key, std::string_view display_name,
                                                     std::uint16_t weight) = 0;
  [[nodiscard]] virtual WfpResult<void> add_provider_context(const platform::Guid& key, std::string_view name,
                                                             platform::ByteBlob data) = 0;
  // 0, 183, 5010 and FWP_E_ALREADY_EXISTS count as success.
  [[nodiscard]] virtual WfpResult<void> add_callout(const platform::Guid& key, platform::Layer applicable_layer,
                                                    std::string_view name) = 0;
  [[nodiscard]] virtual WfpResult<std::uint64_t> add_callout_filter(
      const platform::Guid& sublayer, platform::Layer layer, const platform::Guid& callout,
      const platform::Guid& provider_context, bool tcp, std::span<const AppId> app_ids, std::string_view name) = 0;
  [[nodiscard]] virtual WfpResult<void> delete_filter(std::uint64_t id) = 0;
  [[nodiscard]] virtual WfpResult<void> delete_callout(const platform::Guid& key) = 0;
  [[nodiscard]] virtual WfpResult<void> delete_provider_context(const platform::Guid& key) = 0;
  // Any non-zero status fails, FWP_E_SUBLAYER_NOT_FOUND included.
  [[nodiscard]] virtual WfpResult<void> delete_sublayer(const platform::Guid& key) = 0;
};

// A transaction body: runs exactly once and may consume what was moved into it.
using TransactionBody = std::move_only_function<WfpResult<void>(FilterTransaction&)>;

// Takes FWPM_ENGINE_MUTEX, begins, runs the body, commits (or aborts when the body or the commit
// fails), releases the mutex on every path; the body's status wins over a failed abort's.
[[nodiscard]] WfpResult<void> run_wfp_transaction(const EngineHandle& engine, TransactionBody body);

// Deletes every filter of the three firewall sublayers on the four ALE layers, then the sublayers
// (DNS, main, include IPv6), leaving filters of other sublayers alone. Enumerates 100 filters at a
// time. Without `in_transaction` it runs its own transaction (the caller holds the mutex); with
// it, it works inside the caller's open transaction. Result: whether any of the sublayers existed.
[[nodiscard]] WfpResult<bool> remove_firewall_sublayers(const EngineHandle& engine, bool in_transaction);

// Under FWPM_ENGINE_MUTEX, `remove_firewall_sublayers` in its own transaction. Result: whether any
// firewall sublayer was found (and removed).
[[nodiscard]] WfpResult<bool> deactivate_layers(const EngineHandle& engine);

// For every non-empty AppId in order, one filter per ALE layer with the single condition
// "application = AppId"; a block filter carries FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT. The first
// failing add ends the call (the ids so far are dropped; the caller's transaction aborts anyway).
[[nodiscard]] WfpResult<FilterIds> add_app_filters(const EngineHandle& engine, platform::FilterAction action,
                                                   std::uint8_t weight, const platform::Guid& sublayer,
                                                   std::string_view display_name, std::span<const AppId> app_ids);

// The WFP AppId of an executable path. A path that is not an absolute drive file path is refused
// with 161 without calling the platform or logging; a failed conversion logs ERROR "[SplitTunnel]
// AppId conversion failed for {path}: win32 code={code}, token metadata={...}".
[[nodiscard]] std::expected<AppId, SplitTunnelError> convert_app_id(platform::FilteringEngine& engine,
                                                                    platform::FileSystem& files, std::string_view path);

}  // namespace vexa::service::vpn_service::firewall
