#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/callout_filter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = kCalloutFilterLogTarget;
constexpr std::string_view kSplitTunnelTarget = firewall::kSplitTunnelLogTarget;
constexpr std::uint32_t kEInvalidArg = 0x80070057;
constexpr std::uint32_t kErrorObjectAlreadyExists = 5010;

using platform::Layer;
namespace fwp = platform::fwp;

bool is_zero(const platform::Ipv4Address& a) { return a == platform::Ipv4Address{}; }
std::string address_or_none(const platform::Ipv4Address& a) {
  return is_zero(a) ? std::string("none") : platform::ip_address_text(a);
}

void push_u32_le(platform::ByteBlob& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

CalloutAttemptError attempt_error(std::string op, std::uint32_t status, bool transient) {
  return {SplitTunnelError::callout_filter(std::move(op), status), transient};
}

bool callout_add_accepted(std::uint32_t status) {
  return status == platform::win::kAlreadyExists || status == kErrorObjectAlreadyExists ||
         status == fwp::kAlreadyExists;
}

// Deletes the filters, the callouts, the provider context and the sublayer, each "not found"
// counting as gone; the first other status ends it.
firewall::WfpResult<void> remove_split_tunnel_wfp_objects(firewall::FilterTransaction& tx,
                                                          std::span<const std::uint64_t> filter_ids) {
  for (auto id : filter_ids)
    if (auto d = tx.delete_filter(id); !d && d.error() != fwp::kFilterNotFound) return d;
  for (const auto& key : {kBindCalloutKey, kTcpCalloutKey})
    if (auto d = tx.delete_callout(key); !d && d.error() != fwp::kCalloutNotFound) return d;
  if (auto d = tx.delete_provider_context(kProviderContextKey); !d && d.error() != fwp::kProviderContextNotFound)
    return d;
  if (auto d = tx.delete_sublayer(kCalloutSublayerKey); !d && d.error() != fwp::kSublayerNotFound) return d;
  return {};
}

std::expected<void, CalloutAttemptError> add_callout_filter_objects(firewall::FilterTransaction& tx,
                                                                    const std::optional<firewall::FilterIds>& previous,
                                                                    const platform::ByteBlob& blob,
                                                                    std::span<const firewall::AppId> apps,
                                                                    firewall::FilterIds& filter_ids) {
  if (previous) {
    if (auto r = remove_split_tunnel_wfp_objects(tx, *previous); !r)
      return std::unexpected(
          attempt_error(fmt::format("replacing the previous redirect objects failed with status 0x{:X}", r.error()),
                        r.error(), false));
  }
  if (auto r = tx.add_provider_context(kProviderContextKey, "Zorurododi provider context for callout driver", blob);
      !r) {
    if (r.error() == fwp::kDuplicateKeymod || r.error() == fwp::kAlreadyExists)
      log::debug(kTarget, "[SplitTunnel] Reusing existing provider context (status=0x{:X})", r.error());
    else
      return std::unexpected(
          attempt_error(fmt::format("FwpmProviderContextAdd1 failed with status 0x{:X}", r.error()), r.error(), false));
  }

  log::trace(kTarget, "[SplitTunnel] Adding bind callout (GUID: {})", platform::guid_text(kBindCalloutKey));
  if (auto r = tx.add_callout(kBindCalloutKey, Layer::AleBindRedirectV4, "Zorurododi split tunnel non-TCP callout");
      !r) {
    const bool transient = r.error() == fwp::kCalloutNotFound;
    if (transient)
      log::debug(kTarget,
                 "[SplitTunnel] FwpmCalloutAdd0(bind) returned FWP_E_CALLOUT_NOT_FOUND (0x{:X}) - kernel driver hasn't "
                 "finished registering callouts yet",
                 r.error());
    else
      log::error(kTarget, "[SplitTunnel] FwpmCalloutAdd0(bind) failed with unexpected error 0x{:X}", r.error());
    return std::unexpected(
        attempt_error(fmt::format("FwpmCalloutAdd0(bind) failed with status 0x{:X}", r.error()), r.error(), transient));
  }
  log::trace(kTarget, "[SplitTunnel] Adding TCP callout (GUID: {})", platform::guid_text(kTcpCalloutKey));
  if (auto r = tx.add_callout(kTcpCalloutKey, Layer::AleConnectRedirectV4, "Zorurododi split tunnel TCP callout"); !r)
    return std::unexpected(attempt_error(fmt::format("FwpmCalloutAdd0(tcp) failed with status 0x{:X}", r.error()),
                                         r.error(), r.error() == fwp::kCalloutNotFound));
  log::trace(kTarget, "[SplitTunnel] Adding sublayer (GUID: {}, weight: 0x200)",
             platform::guid_text(kCalloutSublayerKey));
  if (auto r = tx.add_sublayer(kCalloutSublayerKey, "Zorurododi sublayer for callout driver", kCalloutSublayerWeight);
      !r && !callout_add_accepted(r.error()))
    return std::unexpected(
        attempt_error(fmt::format("FwpmSubLayerAdd0 failed with status 0x{:X}", r.error()), r.error(), false));

  std::vector<firewall::AppId> non_empty;
  for (const auto& a : apps)
    if (!a.empty()) non_empty.push_back(a);
  if (non_empty.empty()) return {};
  log::info(kTarget, "[SplitTunnel] Creating 2 filters (TCP + bind) with {} app conditions each", non_empty.size());
  if (auto r = add_callout_redirect_filter(filter_ids, tx, Layer::AleConnectRedirectV4, kTcpCalloutKey,
                                           "Zorurododi TCP filter for callout driver", "TCP", true, non_empty);
      !r)
    return r;
  return add_callout_redirect_filter(filter_ids, tx, Layer::AleBindRedirectV4, kBindCalloutKey,
                                     "Zorurododi bind filter for callout driver", "bind", false, non_empty);
}

}  // namespace

platform::ByteBlob build_provider_context(platform::Ipv4Address local_ip, platform::Ipv4Address vpn_ip,
                                          bool exclude_mode, bool exclude_local_networks) {
  struct Range {
    std::uint32_t network;
    std::uint8_t prefix;
  };
  // 10.0.0.0/8 without 10.255.0.0/16, then loopback, link-local, private and multicast.
  static constexpr Range kLocalRanges[] = {
      {0x0A000000, 9},  {0x0A800000, 10}, {0x0AC00000, 11}, {0x0AE00000, 12}, {0x0AF00000, 13},
      {0x0AF80000, 14}, {0x0AFC0000, 15}, {0x0AFE0000, 16}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 4},
  };
  platform::ByteBlob blob;
  blob.reserve(2 * sizeof(platform::Ipv4Address) + 3 + 8 * std::size(kLocalRanges));
  blob.insert(blob.end(), local_ip.begin(), local_ip.end());
  blob.insert(blob.end(), vpn_ip.begin(), vpn_ip.end());
  blob.push_back(exclude_mode ? 1 : 0);
  const bool with_list = !exclude_mode && exclude_local_networks;
  const std::uint16_t words = with_list ? 2 * std::size(kLocalRanges) : 0;
  blob.push_back(static_cast<std::uint8_t>(words & 0xFF));
  blob.push_back(static_cast<std::uint8_t>(words >> 8));
  if (with_list)
    for (const auto& r : kLocalRanges) {
      push_u32_le(blob, r.network);
      push_u32_le(blob, ipv4_prefix_mask(r.prefix));
    }
  return blob;
}

std::expected<void, CalloutAttemptError> add_callout_redirect_filter(firewall::FilterIds& filter_ids,
                                                                     firewall::FilterTransaction& tx,
                                                                     platform::Layer layer,
                                                                     const platform::Guid& callout,
                                                                     std::string_view name, std::string_view label,
                                                                     bool tcp, std::span<const firewall::AppId> apps) {
  log::trace(kTarget, "[SplitTunnel] Adding {} redirect filter", label);
  auto id = tx.add_callout_filter(kCalloutSublayerKey, layer, callout, kProviderContextKey, tcp, apps, name);
  if (!id) {
    if (id.error() == fwp::kAlreadyExists)
      return std::unexpected(attempt_error(
          fmt::format("FwpmFilterAdd0(zorurododi {} filter) failed with FWP_E_ALREADY_EXISTS; a stale filter outlived "
                      "the replaced objects",
                      label),
          id.error(), false));
    return std::unexpected(
        attempt_error(fmt::format("FwpmFilterAdd0(zorurododi {} filter) failed with status 0x{:X}", label, id.error()),
                      id.error(), id.error() == fwp::kCalloutNotFound));
  }
  if (*id == 0)
    return std::unexpected(attempt_error(
        fmt::format("FwpmFilterAdd0(zorurododi {} filter) reported success without a filter id; refusing stale/unknown "
                    "state",
                    label),
        0, false));
  filter_ids.push_back(*id);
  return {};
}

CalloutFilterManager::CalloutFilterManager(std::shared_ptr<BlockingClock> clock, CalloutRetryPolicy policy)
    : clock_(std::move(clock)), policy_(policy) {}

std::expected<void, SplitTunnelError> CalloutFilterManager::enable(const firewall::EngineHandle& engine,
                                                                   const AdapterRecord& adapters,
                                                                   std::span<const firewall::AppId> apps,
                                                                   bool exclude_mode, bool exclude_local_networks) {
  log::info(kTarget, "[SplitTunnel] CalloutFilterManager enable (exclude_mode={}, apps={})", exclude_mode, apps.size());
  const bool previous_present = enabled_ || !filter_ids_.empty();
  firewall::FilterIds taken = std::exchange(filter_ids_, {});
  platform::Ipv4Address local_ip{};
  if (adapters.non_vpn_adapter) local_ip = adapters.non_vpn_adapter->local_ip;
  platform::Ipv4Address vpn_ip = adapters.vpn_ipv4.value_or(platform::Ipv4Address{});

  const auto started = clock_->now();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started).count());
  };
  auto wait = policy_.first_wait;
  std::uint32_t transient_count = 0;
  std::optional<SplitTunnelError> failure;
  for (std::uint32_t attempt = 1; attempt <= policy_.attempts; ++attempt) {
    filter_ids_.clear();
    std::optional<CalloutAttemptError> error;
    if (is_zero(local_ip) && exclude_mode) {
      log::error(kTarget,
                 "[SplitTunnel] Provider context: local_ip is 0 (no non-VPN adapter found). Exclude mode app-based "
                 "filtering will NOT function correctly!");
      if (adapters.non_vpn_adapter)
        log::error(kTarget, "[SplitTunnel] Non-VPN adapter info: if_index={}, local_ip={}, gateway={}",
                   adapters.non_vpn_adapter->if_index, platform::ip_address_text(adapters.non_vpn_adapter->local_ip),
                   platform::ip_address_text(adapters.non_vpn_adapter->gateway));
      else
        log::error(kTarget, "[SplitTunnel] No non-VPN adapter info available");
      error = attempt_error("Provider context requires non-VPN adapter local IP for exclude mode", kEInvalidArg, false);
    } else {
      if (is_zero(local_ip))
        log::warn(kTarget,
                  "[SplitTunnel] Provider context: local_ip is 0 (no non-VPN adapter found). Include mode may still "
                  "work via VPN IP.");
      if (!exclude_mode && is_zero(vpn_ip))
        log::warn(kTarget,
                  "[SplitTunnel] Provider context: vpn_ip is 0 (VPN adapter has no IPv4). Include mode app-based "
                  "filtering may not function correctly.");
      log::info(kTarget, "[SplitTunnel] Provider context configuration: local_ip={}, vpn_ip={}, exclude_mode={}",
                address_or_none(local_ip), address_or_none(vpn_ip), exclude_mode);
      if (adapters.non_vpn_adapter)
        log::debug(kTarget, "[SplitTunnel] Non-VPN adapter: if_index={}, gateway={}",
                   adapters.non_vpn_adapter->if_index, platform::ip_address_text(adapters.non_vpn_adapter->gateway));
      log::debug(kTarget, "[SplitTunnel] VPN adapter: if_index={}", adapters.vpn_if_index);
      auto blob = build_provider_context(local_ip, vpn_ip, exclude_mode, exclude_local_networks);
      log::debug(kSplitTunnelTarget, "[SplitTunnel] Zorurododi provider context built: bytes={}, cnt_exclude_u32={}",
                 blob.size(), static_cast<unsigned>(blob[9] | (blob[10] << 8)));
      std::optional<firewall::FilterIds> previous;
      if (previous_present) previous = taken;
      std::optional<CalloutAttemptError> body_error;
      auto committed =
          firewall::run_wfp_transaction(engine, [&](firewall::FilterTransaction& tx) -> firewall::WfpResult<void> {
            auto r = add_callout_filter_objects(tx, previous, blob, apps, filter_ids_);
            if (r) return {};
            body_error = std::move(r.error());
            return std::unexpected(body_error->error.code == 0 ? fwp::kAlreadyExists : body_error->error.code);
          });
      if (committed) {
        enabled_ = true;
        if (attempt == 1)
          log::debug(kTarget, "[SplitTunnel] Callout filters enabled on first attempt");
        else
          log::info(kTarget, "[SplitTunnel] Callout filters enabled successfully after {} attempts ({}ms elapsed)",
                    attempt, elapsed_ms());
        return {};
      }
      if (body_error)
        error = std::move(body_error);
      else
        error = attempt_error("FwpmTransactionCommit0", committed.error(), committed.error() == fwp::kCalloutNotFound);
    }

    if (!error->transient) {
      log::error(kTarget, "[SplitTunnel] Non-transient error during enable: {}", error->error.message());
      failure = std::move(error->error);
      break;
    }
    if (attempt == policy_.attempts) {
      const auto ms = elapsed_ms();
      log::error(kTarget, "[SplitTunnel] Failed to enable callout filters after {} attempts over {}ms.", attempt, ms);
      failure = SplitTunnelError::driver_init_timeout(
          attempt, ms,
          fmt::format("Kernel callouts not registered after {} attempts ({}ms). Last error: {}", attempt, ms,
                      error->error.message()));
      break;
    }
    ++transient_count;
    if (transient_count % 5 == 0)
      log::info(kTarget, "[SplitTunnel] Still waiting for driver initialization ({} attempts, {}ms elapsed)", attempt,
                elapsed_ms());
    else
      log::debug(kTarget, "[SplitTunnel] Transient error on attempt {}/{}, retrying in {}ms: {}", attempt,
                 policy_.attempts, wait.count(), error->error.message());
    clock_->sleep(wait);
    wait = std::min(2 * wait, policy_.max_wait);
  }
  firewall::FilterIds recorded = std::exchange(filter_ids_, std::move(taken));
  filter_ids_.insert(filter_ids_.end(), recorded.begin(), recorded.end());
  return std::unexpected(std::move(*failure));
}

std::expected<void, SplitTunnelError> CalloutFilterManager::disable(const firewall::EngineHandle& engine) {
  if (!enabled_ && filter_ids_.empty()) return {};
  log::info(kTarget, "[SplitTunnel] CalloutFilterManager disable");
  auto ids = filter_ids_;
  auto r = firewall::run_wfp_transaction(
      engine, [ids](firewall::FilterTransaction& tx) { return remove_split_tunnel_wfp_objects(tx, ids); });
  if (!r) return std::unexpected(SplitTunnelError::callout_filter("FwpmTransactionCommit0", r.error()));
  filter_ids_.clear();
  enabled_ = false;
  return {};
}

}  // namespace vexa::service::vpn_service::split_tunnel
