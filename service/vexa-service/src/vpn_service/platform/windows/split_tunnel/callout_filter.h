#pragma once
// The filtering objects that hand the chosen applications' traffic to the split-tunnel callout
// driver: its provider context (what the driver reads: the adapters' addresses, the mode and the
// include-mode local-network exclusions), the bind and TCP callouts, the callout sublayer and one
// redirect filter per callout. `enable` replaces the whole set in one transaction and retries while
// the driver has not registered its callouts yet; `disable` removes the set.
//
// Owned by the split-tunnel controller; used only from the VPN host's actor task, which `enable`
// blocks between its attempts (never holding the engine mutex while it sleeps).
// Log target `kCalloutFilterLogTarget`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/filtering_engine.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/adapter_record.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/blocking_clock.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

inline constexpr std::string_view kCalloutFilterLogTarget =
    "vexa_service::vpn_service::platform::windows::split_tunnel::callout_filter";

inline constexpr platform::Guid kBindCalloutKey{
    0x5DF29179, 0x344E, 0x4F9C, {0xA4, 0x5D, 0xC3, 0x0F, 0x95, 0x9B, 0x01, 0x2D}};
inline constexpr platform::Guid kTcpCalloutKey{
    0xB53C4ADE, 0x7A35, 0x4A63, {0xB6, 0x90, 0xD9, 0x6B, 0xD4, 0x26, 0x23, 0x03}};
inline constexpr platform::Guid kCalloutSublayerKey{
    0xB32BE898, 0x4077, 0x45E2, {0xBC, 0x77, 0x1F, 0xA4, 0x6E, 0x99, 0x4A, 0x4B}};
inline constexpr platform::Guid kProviderContextKey{
    0x9DCD5EC9, 0x56A2, 0x42D3, {0xA1, 0x8A, 0x52, 0xA7, 0x99, 0xA1, 0xD4, 0x62}};
inline constexpr std::uint16_t kCalloutSublayerWeight = 0x200;

// The attempts of `enable` and the waits between them: 200 ms doubling to at most 2000 ms.
struct CalloutRetryPolicy {
  std::uint32_t attempts = 20;
  std::chrono::milliseconds first_wait{200};
  std::chrono::milliseconds max_wait{2000};
};

// The provider context the driver reads: local_ip and vpn_ip (octets in network order), the
// exclude-mode byte, the count of 32-bit words that follow (little-endian u16) and, in include mode
// with local-network exclusion, 13 (network, mask) pairs as little-endian host-order u32 values.
// 11 or 115 bytes.
[[nodiscard]] platform::ByteBlob build_provider_context(platform::Ipv4Address local_ip, platform::Ipv4Address vpn_ip,
                                                        bool exclude_mode, bool exclude_local_networks);

class CalloutFilterManager {
 public:
  explicit CalloutFilterManager(std::shared_ptr<BlockingClock> clock, CalloutRetryPolicy policy = {});

  [[nodiscard]] std::expected<void, SplitTunnelError> enable(const firewall::EngineHandle& engine,
                                                             const AdapterRecord& adapters,
                                                             std::span<const firewall::AppId> apps, bool exclude_mode,
                                                             bool exclude_local_networks);
  [[nodiscard]] std::expected<void, SplitTunnelError> disable(const firewall::EngineHandle& engine);

  [[nodiscard]] const firewall::FilterIds& filter_ids() const { return filter_ids_; }
  [[nodiscard]] bool enabled() const { return enabled_; }

 private:
  std::shared_ptr<BlockingClock> clock_;
  CalloutRetryPolicy policy_;
  firewall::FilterIds filter_ids_;  // in the order added
  bool enabled_ = false;
};

// Adds one redirect filter of the callout sublayer with the provider context, matching the
// applications and TCP (or every other protocol), and appends its id to `filter_ids`.
// `label` is "TCP" or "bind".
struct CalloutAttemptError {
  SplitTunnelError error;
  bool transient = false;
};
[[nodiscard]] std::expected<void, CalloutAttemptError> add_callout_redirect_filter(
    firewall::FilterIds& filter_ids, firewall::FilterTransaction& tx, platform::Layer layer,
    const platform::Guid& callout, std::string_view name, std::string_view label, bool tcp,
    std::span<const firewall::AppId> apps);

}  // namespace vexa::service::vpn_service::split_tunnel
