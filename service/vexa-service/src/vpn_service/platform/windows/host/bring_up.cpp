// The adapter bring-up of the VPN host: attempts with retries inside a time budget.

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "libs/platform/utf16.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/executable_detection.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_dns.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/logger.h"

namespace vexa::service::vpn_service::host {
namespace {

namespace wg = platform::wireguard;
using utilities::kUtilitiesLogTarget;

// Set once the library's default logger was installed; never cleared.
std::atomic<bool> g_default_logger_installed{false};

// Runs its effect once per process: `exchange(true)` returns the previous value, so later calls
// return before touching the library. That matters because a bring-up attempt installs
// `wireguard_logger_callback`; without the flag, the next open or create would replace that
// callback with the default logger.
void install_default_logger(const wireguard::WireGuardLibrary& library) {
  if (g_default_logger_installed.exchange(true)) return;
  library.module().set_logger(nullptr);
}

// Picks the largest unit that the duration reaches and prints it as a decimal: 1'500'000'000 ns
// gives "1.5s", 1'500 ns gives "1.5µs", and 999 ns stays "999ns". Zero and negative durations fall
// through to the nanosecond form.
std::string duration_text(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto ns = d.count();
  if (ns >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
  if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
  if (ns >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
  return fmt::format("{}ns", ns);
}

// Turns a status into an HRESULT. Zero and negative values are kept bit for bit, as they already
// have that form; a positive code keeps its low 16 bits under 0x80070000, so 5 becomes 0x80070005.
VpnHostError windows_hresult(std::int32_t status) {
  const std::uint32_t hresult =
      status <= 0 ? static_cast<std::uint32_t>(status) : (static_cast<std::uint32_t>(status) & 0xFFFF) | 0x80070000u;
  return VpnHostError::from_windows(diagnostics::WindowsError{hresult, {}});
}

bool is_remove(const ipc::VpnRequest& r) { return std::holds_alternative<ipc::vpn::RemoveInterface>(r); }

}  // namespace

// Makes the file-local formatter reachable for the host's other sources, so that durations read
// the same in their texts.
std::string host_duration_text(std::chrono::nanoseconds d) { return duration_text(d); }

// Opens an adapter without creating one. A failed open comes back as a `Driver` error, which the
// callers here take as "nothing to reuse or shut down" rather than as a failure of their own. The
// identity leaves `requested_guid` unset because no GUID was requested for this handle.
std::expected<utilities::AdapterSlot, WireGuardAdapterError> VpnHost::open_existing_adapter() {
  const auto& library = *in_.platform.library;
  install_default_logger(library);
  auto handle = library.module().open_adapter(platform::utf8_to_utf16(kTunnelType));
  if (!handle)
    return std::unexpected(WireGuardAdapterError{.kind = WireGuardAdapterError::Kind::Driver,
                                                 .os = diagnostics::windows_error(handle.error())});
  AdapterIdentity identity{.process_id = static_cast<std::uint32_t>(::getpid()),
                           .native_handle = handle->value,
                           .luid = library.module().get_adapter_luid(*handle)};
  return std::make_unique<wireguard::WireGuardAdapter>(in_.platform.library, *handle, std::move(identity));
}

std::expected<void, VpnHostError> VpnHost::shut_down(utilities::AdapterSlot& slot) {
  return utilities::shut_down_adapter(slot, tcp_ack_, *in_.firewall);
}

// Shuts down what an earlier attempt may have left. When no adapter opens, `shut_down` still runs
// with a null slot, since it also works on the TCP ACK override and the firewall. The slot is
// local, so on failure the caller gets the error but no adapter.
std::expected<void, VpnHostError> VpnHost::shut_down_leftover() {
  auto leftover = open_existing_adapter();
  utilities::AdapterSlot slot = leftover ? std::move(*leftover) : nullptr;
  return shut_down(slot);
}

// Makes one synchronous pass from adapter to working tunnel, in fixed order: adapter,
// configuration, addresses, logging, DNS servers, state up, firewall, DNS cache flush, TCP reset.
// It looks at neither the request channel nor the shutdown token; `bring_up_adapter` does that
// between attempts. A failure returns at once, and the caller does the wider cleanup before it
// retries.
std::expected<utilities::AdapterSlot, VpnHostError> VpnHost::bring_up_attempt(
    const ipc::VpnInterfaceConfig& config, bool keep_firewall, std::optional<utilities::EndpointPathTracker>& paths) {
  const auto& library = *in_.platform.library;
  auto& ip = *in_.platform.ip_helper;
  utilities::AdapterSlot adapter;
  if (auto existing = open_existing_adapter()) {
    adapter = std::move(*existing);
    (void)tcp_ack_.restore_tcp_ack_frequency();
    if (config.tcp_ack_frequency)
      log::info(utilities::kTcpAckLogTarget,
                "[TCP ACK] Reusing an existing adapter; the override applies to the next new one");
  } else {
    // The GUID is chosen before the adapter exists because the TCP ACK override is stored under
    // the interface's key. This way the override can be written first and is in place when the
    // adapter is created.
    auto guid = platform::uuid_create();
    if (!guid) return std::unexpected(windows_hresult(guid.error()));
    const std::string interface_key = platform::guid_text(*guid);
    // A previous override is undone before a new one is applied, and whether that worked is passed
    // on to `apply_tcp_ack_override`.
    const bool restored = tcp_ack_.restore_tcp_ack_frequency();
    if (config.tcp_ack_frequency) tcp_ack_.apply_tcp_ack_override(interface_key, *config.tcp_ack_frequency, restored);
    install_default_logger(library);
    // Counts creations, not attempts: a reused adapter leaves the number as it was, and a creation
    // that fails below has already been counted.
    ++adapter_ordinal_;
    observe_endpoint_routes(config.peers, "create_begin", nullptr);
    auto handle = library.module().create_adapter(platform::utf8_to_utf16(kAdapterName),
                                                  platform::utf8_to_utf16(kTunnelType), *guid);
    if (!handle) {
      (void)tcp_ack_.restore_tcp_ack_frequency();
      return std::unexpected(VpnHostError::from_wireguard(
          {.kind = WireGuardAdapterError::Kind::Driver, .os = diagnostics::windows_error(handle.error())}));
    }
    const std::uint64_t luid = library.module().get_adapter_luid(*handle);
    AdapterIdentity identity{.process_id = static_cast<std::uint32_t>(::getpid()),
                             .native_handle = handle->value,
                             .luid = luid,
                             .requested_guid = interface_key};
    if (config.tcp_ack_frequency) {
      // The override was written for the requested GUID. If Windows reports another one, or the
      // lookup fails, the override can't be tied to this adapter and is taken back; the bring-up
      // itself goes on.
      auto actual = ip.convert_interface_luid_to_guid(luid);
      if (!actual || *actual != *guid) {
        log::warn(utilities::kTcpAckLogTarget,
                  "[TCP ACK] Adapter interface is {}, not the requested {}; removing the override",
                  actual ? platform::guid_text(*actual) : platform::os_error_text(actual.error()), interface_key);
        (void)tcp_ack_.restore_tcp_ack_frequency();
      }
    }
    adapter = std::make_unique<wireguard::WireGuardAdapter>(in_.platform.library, *handle, std::move(identity));
  }
  // From here on, reused and new adapters take the same path, so a reused one also gets its
  // configuration, addresses and DNS servers set again.
  const std::uint64_t luid = adapter->luid();
  paths = utilities::track_endpoint_paths(ip, config.peers, luid);
  const auto endpoints = utilities::endpoint_networks(config);
  // Steps that only close the handle when they fail.
  auto wireguard_failure = [&](WireGuardAdapterError e) {
    adapter.reset();
    return std::unexpected(VpnHostError::from_wireguard(std::move(e)));
  };
  if (auto r = adapter->set_configuration(config); !r) return wireguard_failure(r.error());
  if (auto r = utilities::configure_adapter_addresses(ip, luid, config.addresses, config); !r)
    return wireguard_failure(r.error());
  if (auto r = adapter->set_logging(true); !r) return wireguard_failure(r.error());
  // The log state is enabled before the callback is installed, so that it is ready for the first
  // driver line that arrives.
  utilities::WireGuardLogState::instance().enable(utilities::kWireGuardLogCapacity);
  library.module().set_logger(&utilities::wireguard_logger_callback);
  if (auto r = split_tunnel::set_interface_dns_servers(ip, adapter->luid(), config.dns_servers); !r) {
    adapter.reset();
    return std::unexpected(VpnHostError::from_windows(diagnostics::windows_error(r.error())));
  }
  // Steps that restore the TCP ACK override and close the handle when they fail.
  auto late_failure = [&](VpnHostError e) {
    (void)tcp_ack_.restore_tcp_ack_frequency();
    adapter.reset();
    return std::unexpected(std::move(e));
  };
  if (auto r = adapter->set_state(wg::AdapterState::Up); !r)
    return late_failure(VpnHostError::from_wireguard(r.error()));
  const auto& split = config.split_tunnel;
  // True unless an enabled split tunnel is in Include mode. A missing split tunnel counts as
  // exclude mode, and so does a disabled one whose stored mode is Include.
  const bool exclude_mode = !(split && split->enabled && split->mode == ipc::SplitTunnelMode::Include);
  if (auto r = in_.firewall->activate_firewall_for_mode(adapter->luid(), config.local_network_access, endpoints,
                                                        exclude_mode, keep_firewall);
      !r)
    return late_failure(VpnHostError::from_firewall(r.error()));
  if (auto r = in_.platform.flush_dns_cache(); !r)
    return late_failure(VpnHostError::from_wmi(diagnostics::WindowsError{0x80004005u, r.error()}));
  // Without an enabled split tunnel the request keeps its default mode and an empty path list.
  // Otherwise it carries the paths of the active apps, including what
  // `add_latency_probe_for_special_game` adds. The reset comes last, so that connections opened
  // again afterwards meet the new firewall rules and DNS servers.
  split_tunnel::TcpResetRequest reset{.local_network_access = config.local_network_access};
  if (split && split->enabled) {
    reset.mode = split->mode;
    for (const auto& app :
         split_tunnel::add_latency_probe_for_special_game(split->apps, in_.platform.latency_probe_path))
      if (app.active) reset.paths.push_back(app.full_path);
  }
  if (auto r = split_tunnel::close_all_tcp_connections(reset, *in_.platform.tcp_table, *in_.platform.processes); !r)
    return late_failure(VpnHostError::from_windows(diagnostics::windows_error(r.error())));
  return adapter;
}

// Repeats `bring_up_attempt` until it succeeds, the retries or the time budget run out,
// RemoveInterface arrives or shutdown is requested. Other requests taken from the channel
// meanwhile are collected, in order of arrival, in `result.deferred`, which goes back with each
// outcome so the caller can still answer them. The time budget is checked between attempts, so a
// running attempt can overshoot it.
asio::awaitable<AdapterBringUpResult> VpnHost::bring_up_adapter(const ipc::VpnInterfaceConfig& config,
                                                                BringUpPolicy policy) {
  auto& clock = *in_.platform.clock;
  const auto start = clock.now();
  std::uint32_t attempt = 0;
  std::optional<VpnHostError> last_error;
  AdapterBringUpResult result;
  // `last_error` is captured by reference, so the joined error includes the latest failed attempt;
  // it is empty until one has failed.
  auto cleanup_error = [&](VpnHostError e) { return utilities::join_errors(last_error, std::move(e)); };
  // Shared ending for a RemoveInterface seen before an attempt or during a pause. The stored
  // configuration is cleared even if the shutdown fails, so the removed session is not queued
  // again at the next service start.
  auto end_with_removal = [&]() -> AdapterBringUpResult& {
    auto shut = shut_down_leftover();
    clear_config();
    if (shut) {
      result.kind = AdapterBringUpResult::Kind::RemoveRequested;
    } else {
      result.kind = AdapterBringUpResult::Kind::FailedHoldingAdapter;
      result.error = cleanup_error(shut.error());
    }
    return result;
  };
  bool requests_open = true;
  // `max_retries` excludes the first attempt: 15 allows 16 attempts, and 0 still allows one.
  while (attempt <= policy.max_retries) {
    ++attempt;
    // Empties the channel before each attempt, because an attempt blocks the thread and a waiting
    // RemoveInterface would otherwise sit through it.
    while (requests_open) {
      auto waiting = in_.requests.try_recv();
      if (!waiting) {
        requests_open = waiting.error() != runtime::TryRecvError::Closed;
        break;
      }
      if (is_remove(*waiting)) co_return std::move(end_with_removal());
      result.deferred.push_back(std::move(*waiting));
    }
    if (in_.shutdown.is_cancelled()) {
      clear_config();
      // After a failed attempt the adapter cleanup has already run, but with `keep_firewall` the
      // firewall was left in place, so it is reset here.
      if (auto reset = in_.firewall->reset_firewall_state(); !reset) {
        result.kind = AdapterBringUpResult::Kind::FailedHoldingAdapter;
        result.error = cleanup_error(VpnHostError::win32_status(reset.error()));
      } else {
        result.kind = AdapterBringUpResult::Kind::Failed;
        result.error = VpnHostError::retries_exceeded("adapter bring-up cancelled");
      }
      co_return std::move(result);
    }
    if (clock.now() - start >= policy.total_timeout) break;
    log::info(kUtilitiesLogTarget, "[VPN Host] Adapter bring-up attempt {}/{}", attempt, policy.max_retries + 1);
    // Taken before the attempt, so that a handshake completed while the attempt is still running
    // does not fall before the baseline. Each retry takes a new one.
    const std::int64_t baseline = filetime_now();
    std::optional<utilities::EndpointPathTracker> paths;
    auto ready = bring_up_attempt(config, policy.keep_firewall, paths);
    if (ready) {
      if (attempt > 1)
        log::info(kUtilitiesLogTarget, "[VPN Host] Adapter bring-up succeeded after {} attempt(s)", attempt);
      result.kind = AdapterBringUpResult::Kind::Ready;
      result.adapter = std::move(*ready);
      result.paths = std::move(paths);
      result.baseline = baseline;
      co_return std::move(result);
    }
    last_error = std::move(ready.error());
    // `attempt - 1` is the number of retries used: with 15 allowed, a failed first attempt reports
    // 15 remaining and the sixteenth reports 0. The comparison keeps the unsigned subtraction from
    // wrapping.
    const std::uint32_t remaining = policy.max_retries >= attempt - 1 ? policy.max_retries - (attempt - 1) : 0;
    log::warn(kUtilitiesLogTarget, "[VPN Host] Adapter bring-up failed on attempt {}/{}: {} (remaining retries: {})",
              attempt, policy.max_retries + 1, debug::debug_string(*last_error), remaining);
    if (attempt - 1 >= policy.max_retries) break;
    auto leftover = open_existing_adapter();
    utilities::AdapterSlot slot = leftover ? std::move(*leftover) : nullptr;
    // With `keep_firewall` the firewall is not handed to the cleanup, so a rebuild keeps its
    // blocking rules between attempts.
    auto cleaned = policy.keep_firewall ? utilities::take_adapter_down(slot, tcp_ack_) : shut_down(slot);
    if (!cleaned) {
      clear_config();
      result.kind = AdapterBringUpResult::Kind::FailedHoldingAdapter;
      result.error = cleanup_error(cleaned.error());
      // The adapter that could not be taken down goes to the caller, which then owns it; another
      // attempt on top of it is not made.
      result.adapter = std::move(slot);
      co_return std::move(result);
    }
    // A failed flush only warns here, whereas inside an attempt it fails that attempt.
    if (auto flushed = in_.platform.flush_dns_cache(); !flushed)
      log::warn(kUtilitiesLogTarget, "[VPN Host] Failed to flush DNS cache during retry cleanup: {}", flushed.error());
    const auto spent = clock.now() - start;
    const auto left = spent >= policy.total_timeout ? std::chrono::nanoseconds(0) : policy.total_timeout - spent;
    // The pause never runs past the budget: with a 1 s delay and a 15 s budget, 14.4 s spent
    // leaves a pause of 0.6 s.
    const auto delay = std::min<std::chrono::nanoseconds>(policy.retry_delay, left);
    // With no time left, the loop goes round once more instead of ending here, so a waiting
    // RemoveInterface or a shutdown still takes precedence over the timeout.
    if (delay <= std::chrono::nanoseconds(0)) continue;
    auto pause = clock.after(std::chrono::duration_cast<runtime::Clock::duration>(delay));
    for (;;) {
      auto event = co_await runtime::select(runtime::when(true, std::move(pause)), in_.shutdown.on_cancelled(),
                                            runtime::when(requests_open, in_.requests.on_recv()));
      if (event.index() == 0) break;
      if (event.index() == 1) {
        auto shut = shut_down_leftover();
        if (shut) {
          result.kind = AdapterBringUpResult::Kind::Failed;
          result.error = VpnHostError::adapter_bringup_cancelled();
        } else {
          result.kind = AdapterBringUpResult::Kind::FailedHoldingAdapter;
          result.error = cleanup_error(shut.error());
        }
        co_return std::move(result);
      }
      auto& request = std::get<2>(event);
      if (!request) {
        // Takes the closed channel out of the next `select`; it can deliver nothing more and would
        // keep waking the loop.
        requests_open = false;
      } else if (is_remove(*request)) {
        co_return std::move(end_with_removal());
      } else {
        result.deferred.push_back(std::move(*request));
      }
      // The pause goes on until its own end.
      pause = clock.deadline(start + (spent + delay));
      // The timer was moved into `select`, so it is made anew for the same absolute end. If the
      // pause began 3.2 s after the start with a 1 s delay, a request at 3.9 s leaves 0.3 s to
      // wait. Restarting the full delay would let a stream of requests postpone the next attempt.
      if (clock.now() >= start + spent + delay) break;
    }
  }
  // Exhaustion.
  if (auto shut = shut_down_leftover(); !shut) {
    result.kind = AdapterBringUpResult::Kind::FailedHoldingAdapter;
    result.error = cleanup_error(shut.error());
    co_return std::move(result);
  }
  // Giving up leaves the stored configuration alone, unlike a removal or a failed cleanup between
  // attempts.
  const auto elapsed = clock.now() - start;
  log::error(kUtilitiesLogTarget,
             "[VPN Host] Adapter bring-up retry exhausted after {} (max_retries={}, total_timeout={})",
             duration_text(elapsed), policy.max_retries, duration_text(policy.total_timeout));
  result.kind = AdapterBringUpResult::Kind::Failed;
  // The text ends with the last attempt's error, or "unknown error" if the budget was used up
  // before a first attempt, as with a `total_timeout` of zero.
  result.error = VpnHostError::retries_exceeded(
      fmt::format("adapter bring-up retry exhausted after {}: {}", duration_text(elapsed),
                  last_error ? vpn_host_error_message(*last_error) : std::string("unknown error")));
  co_return std::move(result);
}

}  // namespace vexa::service::vpn_service::host
