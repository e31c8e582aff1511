#pragma once
// The VPN host: the one actor of the service that owns the WireGuard tunnel. Every VPN request of
// the desktop program is served here, one at a time, each with exactly one answer through the
// pipe server's loopback queue (waiting for room, never dropping an answer for lack of it). A
// session goes: CreateInterface (bring the adapter up with its addresses, DNS servers and kill
// switch, wait for the first handshake, store `lastVpnConfig`), SwitchInterface (a new server on
// the same adapter), RemoveInterface (everything removed). After a crash the service finds
// `lastVpnConfig`, keeps the interrupted session's firewall and queues the stored configuration as
// the first CreateInterface.
//
// `vpn_host_actor_loop` runs on the VPN host's own thread (vpn_host_start drives it there), so
// its Windows calls block only that thread. Long operations (bring-up retries, handshake waits)
// watch the request channel and the shutdown token themselves: RemoveInterface and shutdown end
// them, every other request waits in the deferred queue. Durations come from `VpnHostDurations`.
// Log target `kActorLogTarget`, prefix "[VPN Host] ".

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/vpn.h"
#include "common/ipc/vpn_response.h"
#include "libs/platform/data_protection.h"
#include "libs/platform/ip_helper.h"
#include "libs/platform/processes.h"
#include "libs/platform/registry.h"
#include "libs/platform/tcp_table.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/vpn_service/errors.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/request_log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route/underlay.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/network_monitor.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tcp_ack.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tunnel.h"
#include "service/vexa-service/src/vpn_service/platform/windows/wireguard/library.h"

namespace vexa::service::vpn_service::host {

inline constexpr std::string_view kActorLogTarget = "vexa_service::vpn_service::platform::windows::host::actor";
inline constexpr std::string_view kAdapterName = "VEXA VPN";
inline constexpr std::string_view kTunnelType = "VEXA VPN Adapter";
inline constexpr std::string_view kCleanupNotice = "Split tunnel cleanup incomplete; remove the interface to retry";
inline constexpr std::string_view kSwitchNotice = "Server switch failed; traffic stays blocked until RemoveInterface";

struct VpnHostDurations {
  // Bring-up policy of a creation.
  std::chrono::nanoseconds retry_delay = std::chrono::seconds{1};
  std::chrono::nanoseconds total_timeout = std::chrono::seconds{15};
  std::uint32_t max_retries = 15;
  // Handshake wait.
  std::chrono::nanoseconds initial_timeout = std::chrono::seconds{20};
  std::chrono::seconds recurring_timeout = std::chrono::seconds{180};  // the largest accepted handshake age
  std::chrono::nanoseconds sample_interval = std::chrono::milliseconds{500};
  // The stall watch checks the handshake every `recurring_timeout`. After a resume the network
  // settles this long before the rebuild; network-change rebuilds start at most once per
  // cooldown; the monitor merges notifications closer than the debounce into one signal.
  std::chrono::nanoseconds resume_settle = std::chrono::seconds{3};
  std::chrono::nanoseconds network_cooldown = std::chrono::seconds{5};
  std::chrono::milliseconds network_debounce = std::chrono::milliseconds{250};
};

using ResponseSender = runtime::Sender<std::vector<std::uint8_t>>;

// What the host works with; every pointer is required.
struct VpnHostPlatform {
  std::shared_ptr<const wireguard::WireGuardLibrary> library;
  std::shared_ptr<platform::IpHelper> ip_helper;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::DataProtection> protection;
  std::shared_ptr<platform::TcpTable> tcp_table;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FilteringEngine> filtering;
  std::shared_ptr<platform::FileSystem> files;
  utilities::DatabaseOpener open_database;
  split_tunnel::FlushDnsCache flush_dns_cache;
  std::optional<std::string> latency_probe_path;
  std::shared_ptr<runtime::TimeSource> clock;
};

struct VpnHostInputs {
  VpnHostPlatform platform;
  VpnHostDurations durations;
  std::unique_ptr<split_tunnel::SplitTunnelController> split_tunnel;
  std::unique_ptr<firewall::VpnFirewall> firewall;
  runtime::Receiver<ipc::VpnRequest> requests;
  runtime::WatchReceiver<bool> sleeping;
  runtime::CancellationToken shutdown;
  ResponseSender responses;
  utilities::NetworkChangeReceiver network_changes;
  bool last_config_present = false;
};

// The host's state, lent to every handler.
struct VpnHostState {
  std::optional<std::uint64_t> baseline_physical_luid;
  std::optional<std::uint64_t> pending_physical_luid;
  std::optional<std::uint64_t> deferred_change_generation;
  std::deque<ipc::VpnRequest> deferred;
  std::optional<ipc::VpnInterfaceConfig> active_config;
  utilities::AdapterSlot adapter;
  std::optional<runtime::Clock::time_point> handshake_check_at;
  std::optional<runtime::Clock::time_point> last_network_change_at;
  std::uint64_t handshake_gate_generation = 0;
  bool cleanup_required = false;
  bool suspended = false;
  bool pending_network_change = false;
  // The last network-change rebuild found no IPv4 default route outside the tunnel; the next one
  // waits until a route change shows one.
  bool rebuilt_without_default_route = false;
  std::optional<bool> switch_failure_local_network_access;
};

// Bring-up policy for one call.
struct BringUpPolicy {
  std::chrono::nanoseconds retry_delay;
  std::chrono::nanoseconds total_timeout;
  std::uint32_t max_retries = 15;
  bool keep_firewall = false;
};

struct AdapterBringUpResult {
  enum class Kind : std::uint8_t { Ready, RemoveRequested, Failed, FailedHoldingAdapter };
  Kind kind = Kind::Failed;
  utilities::AdapterSlot adapter;                       // Ready; FailedHoldingAdapter when one was open
  std::optional<utilities::EndpointPathTracker> paths;  // Ready: the new adapter's endpoint paths
  std::int64_t baseline = 0;                            // Ready: FILETIME at the start of the successful attempt
  std::optional<VpnHostError> error;
  std::deque<ipc::VpnRequest> deferred;
};

// The outcome of `bring_up_and_wait`.
struct EstablishResult {
  enum class Kind : std::uint8_t { Established, NoHandshake, BringUpEnded, Failed };
  Kind kind = Kind::Failed;
  utilities::AdapterSlot adapter;                            // Established, NoHandshake (still open)
  std::optional<utilities::EndpointPathTracker> paths;       // Established
  HandshakeOutcome outcome = HandshakeOutcome::Established;  // NoHandshake
  AdapterBringUpResult bring_up;                             // BringUpEnded
  std::optional<VpnHostError> error;                         // Failed
  std::deque<ipc::VpnRequest> deferred;
};

// The outcome of `rebuild_adapter`, shared by the resume, the network change and the stall
// recovery; each caller maps it to host state and answers.
struct RebuildOutcome {
  enum class Kind : std::uint8_t { Rebuilt, Failed, Removed, CleanupIncomplete };
  Kind kind = Kind::Failed;
  utilities::AdapterSlot adapter;      // Rebuilt; CleanupIncomplete when one is still open
  bool endpoint_path_changed = false;  // Rebuilt: an endpoint's underlay path moved meanwhile
  std::optional<ipc::SplitTunnelFailureContext> split_tunnel_report;  // Rebuilt
  std::optional<VpnHostError> error;                                  // Failed, CleanupIncomplete
  std::deque<ipc::VpnRequest> deferred;
};

// What one handshake wait works with.
struct HandshakeWaitState {
  std::chrono::nanoseconds initial_timeout;
  std::chrono::seconds recurring_timeout;
  runtime::Clock::time_point started;
  std::uint64_t generation = 0;
  std::int64_t baseline = 0;  // FILETIME
  std::uint32_t consecutive_peer_reads = 0;
  bool expect_peers = false;
  std::span<const ipc::WireGuardPeer> observed_peers;  // their routes are logged as the wait begins and ends
  // Refreshed as the wait begins and again when the handshake is established.
  utilities::EndpointPathTracker* paths = nullptr;
};
enum class SampleResult : std::uint8_t { Pending, Established, TimedOut };

class VpnHost {
 public:
  explicit VpnHost(VpnHostInputs inputs);

  // The event loop with its start-up and shutdown steps.
  asio::awaitable<void> run();

  // Pieces, reachable for tests.
  [[nodiscard]] VpnHostState& state() { return state_; }
  asio::awaitable<void> handle_vpn_request(ipc::VpnRequest request);
  asio::awaitable<AdapterBringUpResult> bring_up_adapter(const ipc::VpnInterfaceConfig& config, BringUpPolicy policy);
  asio::awaitable<HandshakeOutcome> wait_for_handshake(HandshakeWaitState& wait,
                                                       const wireguard::WireGuardAdapter& adapter,
                                                       std::deque<ipc::VpnRequest>& deferred);
  // The wait's sampling loop, between its two route observations.
  asio::awaitable<HandshakeOutcome> wait_for_handshake_samples(HandshakeWaitState& wait,
                                                               const wireguard::WireGuardAdapter& adapter,
                                                               std::deque<ipc::VpnRequest>& deferred);
  [[nodiscard]] SampleResult sample_handshake(const HandshakeWaitState& wait,
                                              const wireguard::WireGuardAdapter& adapter,
                                              std::uint64_t current_generation);
  asio::awaitable<EstablishResult> bring_up_and_wait(const ipc::VpnInterfaceConfig& config, BringUpPolicy policy);
  asio::awaitable<RebuildOutcome> rebuild_adapter(const ipc::VpnInterfaceConfig& config);

 private:
  // Session events (sleep, stall, network change) and the suspended regime.
  asio::awaitable<void> suspend_teardown();
  asio::awaitable<void> resume();
  asio::awaitable<void> rebuild_adapter_after_resume();
  asio::awaitable<void> handle_request_while_suspended(ipc::VpnRequest request);
  asio::awaitable<void> remove_suspended_session();
  asio::awaitable<void> finish_session_removal(bool had_session);
  asio::awaitable<void> end_session_after_remove();
  bool note_physical_change_during_rebuild(std::optional<std::uint64_t> current);
  asio::awaitable<void> check_handshake_stall();
  asio::awaitable<ipc::VpnResponse> recover_handshake_stall();
  asio::awaitable<void> rebuild_adapter_after_network_change(std::optional<std::uint64_t> hint);
  // A rebuild re-applied the saved split tunnel and that failed: the saved config loses its split
  // tunnel (stored) and the desktop gets the report. `after` names the rebuild in the WARN line.
  asio::awaitable<void> drop_failed_split_tunnel(std::string_view after, ipc::SplitTunnelFailureContext report);
  asio::awaitable<bool> install_rebuilt_adapter(RebuildOutcome& outcome, std::string_view after);
  [[nodiscard]] std::expected<bool, SplitTunnelError> applied_binding_changed();
  [[nodiscard]] BringUpPolicy rebuild_policy() const;
  // Include mode only: the tunnel's default routes, deleted before its handshake.
  void delete_early_vpn_routes(const wireguard::WireGuardAdapter& adapter, const ipc::VpnInterfaceConfig& config);
  // The "[VPN EndpointRoute]" lines of the establishment under way, at `stage`.
  void observe_endpoint_routes(std::span<const ipc::WireGuardPeer> peers, std::string_view stage,
                               const wireguard::WireGuardAdapter* adapter);

  asio::awaitable<void> send_vpn_response(ipc::VpnResponse response);
  asio::awaitable<ipc::VpnResponse> create_interface(ipc::VpnInterfaceConfig config);
  asio::awaitable<ipc::VpnResponse> switch_interface(ipc::VpnInterfaceConfig config);
  [[nodiscard]] ipc::VpnResponse remove_interface();
  [[nodiscard]] ipc::VpnResponse hello();
  [[nodiscard]] ipc::VpnResponse interface_details();
  [[nodiscard]] ipc::VpnResponse recovery_readback();
  asio::awaitable<ipc::VpnResponse> update_split_tunnel(std::uint64_t request_id, ipc::SplitTunnelConfig config);
  asio::awaitable<void> fail_deferred_requests();

  // One attempt of the bring-up: the adapter, or the attempt's error. `paths` is set to the
  // endpoint path tracker of the new adapter once its LUID is known.
  [[nodiscard]] std::expected<utilities::AdapterSlot, VpnHostError> bring_up_attempt(
      const ipc::VpnInterfaceConfig& config, bool keep_firewall, std::optional<utilities::EndpointPathTracker>& paths);
  [[nodiscard]] std::expected<utilities::AdapterSlot, WireGuardAdapterError> open_existing_adapter();
  [[nodiscard]] std::expected<void, VpnHostError> shut_down(utilities::AdapterSlot& slot);
  [[nodiscard]] std::expected<void, VpnHostError> shut_down_leftover();
  void shutdown_steps();
  void remove_network_entries();

  // State helpers.
  void forget_session();
  void mark_cleanup_required();
  [[nodiscard]] ipc::VpnResponse cleanup_notice_answer() const;
  [[nodiscard]] ipc::VpnResponse cleanup_required(std::string_view error_text) const;
  [[nodiscard]] ipc::VpnResponse fail_server_switch(std::optional<bool> applied_local_network_access,
                                                    const VpnHostError& error);
  void store_config(const ipc::VpnInterfaceConfig& config);
  void clear_config();
  void install_adapter(utilities::AdapterSlot adapter);
  [[nodiscard]] std::int64_t filetime_now() const;
  [[nodiscard]] std::expected<void, SplitTunnelError> split_tunnel_cleanup(bool connected);
  [[nodiscard]] std::expected<void, SplitTunnelError> apply_kill_switch_fallback();

  VpnHostInputs in_;
  VpnHostState state_;
  utilities::TcpAck tcp_ack_;
  std::optional<firewall::AppId> service_app_id_;
  // The establishment under way (set by `bring_up_and_wait`) and its adapter creations so far.
  utilities::RouteObservationContext route_observation_;
  std::uint32_t adapter_ordinal_ = 0;
  // "Adapter not found" was logged since the last details answer that found one.
  bool adapter_missing_logged_ = false;
  // The lines of split-tunnel updates (request_log.h).
  std::unique_ptr<log::LogRateLimiter> split_tunnel_lines_;
};

}  // namespace vexa::service::vpn_service::host
