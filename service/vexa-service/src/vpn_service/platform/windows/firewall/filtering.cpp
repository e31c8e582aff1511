#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"

#include <source_location>
#include <utility>

#include <fmt/format.h>

#include "common/optimizer/split_tunnel_texts.h"
#include "libs/platform/ip_address.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"

namespace vexa::service::vpn_service::firewall {
namespace {

using platform::FilterAction;
using platform::FilterCondition;
using platform::Guid;
using platform::Layer;
using platform::MatchType;
using CF = platform::ConditionField;

constexpr std::uint32_t kEnumPageSize = 100;
// The sublayers in the order their removal walks them.
constexpr std::array<Guid, 3> kRemovalOrder{kDnsSublayerKey, kMainSublayerKey, kIncludeIpv6SublayerKey};

std::unexpected<WfpStatus> fail(WfpStatus status) { return std::unexpected(status); }

bool counts_as_existing(WfpStatus status) {
  return status == platform::fwp::kWin32AlreadyExists || status == platform::fwp::kWin32ObjectAlreadyExists ||
         status == platform::fwp::kAlreadyExists;
}

platform::Filter base_filter(FilterAction action, std::uint8_t weight, const Guid& sublayer, Layer layer) {
  platform::Filter f;
  f.display_name = std::string(sublayer_display_name(sublayer));
  f.flags = action == FilterAction::Block ? platform::fwp::kFilterFlagClearActionRight : 0;
  f.layer = layer;
  f.sublayer = sublayer;
  f.weight = weight;
  f.action = action;
  return f;
}

platform::V6AddrMask v6_addr_mask(const Ipv6Network& n) { return platform::V6AddrMask{n.address, n.prefix_length}; }

FilterCondition equal(CF field, platform::ConditionValue value) {
  return FilterCondition{field, MatchType::Equal, std::move(value)};
}

// The transaction's own view of the engine: the caller holds FWPM_ENGINE_MUTEX and an open
// transaction on `engine`.
class WfpFilterTransaction final : public FilterTransaction {
 public:
  explicit WfpFilterTransaction(const EngineHandle& engine) : engine_(engine) {}

  WfpResult<void> remove_firewall_sublayers() override {
    auto r = firewall::remove_firewall_sublayers(engine_, true);
    if (!r) return fail(r.error());
    return {};
  }

  WfpResult<FilterIds> add_ipv4_address_filters(FilterAction action, std::uint8_t weight, const Guid& sublayer,
                                                std::optional<std::uint64_t> interface_luid,
                                                std::vector<Ipv4Network> networks, std::uint16_t remote_port) override {
    std::vector<FilterCondition> conditions;
    for (const auto& n : networks) conditions.push_back(equal(CF::IpRemoteAddress, v4_addr_mask(n)));
    return add_network_pair(action, weight, sublayer, interface_luid, std::move(conditions), remote_port,
                            Layer::AleAuthConnectV4, Layer::AleAuthRecvAcceptV4);
  }

  WfpResult<FilterIds> add_ipv6_address_filters(FilterAction action, std::uint8_t weight, const Guid& sublayer,
                                                std::optional<std::uint64_t> interface_luid,
                                                std::vector<Ipv6Network> networks, std::uint16_t remote_port) override {
    std::vector<FilterCondition> conditions;
    for (const auto& n : networks) conditions.push_back(equal(CF::IpRemoteAddress, v6_addr_mask(n)));
    return add_network_pair(action, weight, sublayer, interface_luid, std::move(conditions), remote_port,
                            Layer::AleAuthConnectV6, Layer::AleAuthRecvAcceptV6);
  }

  WfpResult<FilterIds> add_app_permit_filters(std::uint8_t weight, const Guid& sublayer,
                                              std::span<const AppId> app_ids) override {
    return add_app_filters(engine_, FilterAction::Permit, weight, sublayer, sublayer_display_name(sublayer), app_ids);
  }

  WfpResult<FilterIds> add_app_block_filters(std::uint8_t weight, const Guid& sublayer,
                                             std::span<const AppId> app_ids) override {
    return add_app_filters(engine_, FilterAction::Block, weight, sublayer, sublayer_display_name(sublayer), app_ids);
  }

  WfpResult<FilterIds> add_app_rule_filters(FilterAction action, std::uint8_t weight, const Guid& sublayer,
                                            const AppRule& rule) override {
    FilterIds ids;
    for (const AppId& app : rule.app_ids) {
      if (app.empty()) continue;
      for (Layer layer : kAleLayers) {
        const bool v6 = platform::is_ipv6_layer(layer);
        if (v6 ? rule.ipv6.empty() : rule.ipv4.empty()) continue;
        auto f = base_filter(action, weight, sublayer, layer);
        f.conditions.push_back(equal(CF::AleAppId, app));
        if (v6)
          for (const auto& n : rule.ipv6) f.conditions.push_back(equal(CF::IpRemoteAddress, v6_addr_mask(n)));
        else
          for (const auto& n : rule.ipv4) f.conditions.push_back(equal(CF::IpRemoteAddress, v4_addr_mask(n)));
        f.conditions.push_back(equal(CF::IpRemotePort, rule.remote_port));
        auto id = engine_.engine().add_filter(engine_.value(), f);
        if (!id) return fail(id.error().code);
        ids.push_back(*id);
      }
    }
    return ids;
  }

  WfpResult<FilterIds> add_local_address_filters(FilterAction action, std::uint8_t weight, const Guid& sublayer,
                                                 Ipv4Network network) override {
    FilterIds ids;
    for (Layer layer : {Layer::AleAuthConnectV4, Layer::AleAuthRecvAcceptV4}) {
      auto f = base_filter(action, weight, sublayer, layer);
      f.conditions.push_back(equal(CF::IpLocalAddress, v4_addr_mask(network)));
      auto id = engine_.engine().add_filter(engine_.value(), f);
      if (!id) return fail(id.error().code);
      ids.push_back(*id);
    }
    return ids;
  }

  WfpResult<void> delete_filters_by_id(std::span<const std::uint64_t> ids, std::string_view label) override {
    for (std::uint64_t id : ids) {
      auto r = engine_.engine().delete_filter(engine_.value(), id);
      if (r || r.error().code == platform::fwp::kFilterNotFound) continue;
      log::warn(kFilteringLogTarget, "[Firewall] Failed to delete {} filter id={}: {}", label, id, r.error().code);
      return fail(r.error().code);
    }
    return {};
  }

  WfpResult<void> add_sublayer(const Guid& key, std::string_view display_name, std::uint16_t weight) override {
    platform::Sublayer s;
    s.key = key;
    s.display_name = std::string(display_name);
    s.weight = weight;
    auto r = engine_.engine().add_sublayer(engine_.value(), s);
    if (r || counts_as_existing(r.error().code)) return {};
    return fail(r.error().code);
  }

  WfpResult<void> add_provider_context(const Guid& key, std::string_view name, platform::ByteBlob data) override {
    platform::ProviderContext c;
    c.key = key;
    c.display_name = std::string(name);
    c.type = platform::fwp::kGeneralContext;
    c.data = std::move(data);
    auto r = engine_.engine().add_provider_context(engine_.value(), c);
    if (!r) return fail(r.error().code);
    return {};
  }

  WfpResult<void> add_callout(const Guid& key, Layer applicable_layer, std::string_view name) override {
    platform::Callout c;
    c.key = key;
    c.display_name = std::string(name);
    c.flags = platform::fwp::kCalloutFlagUsesProviderContext;
    c.applicable_layer = applicable_layer;
    auto r = engine_.engine().add_callout(engine_.value(), c);
    if (r || counts_as_existing(r.error().code)) return {};
    return fail(r.error().code);
  }

  WfpResult<std::uint64_t> add_callout_filter(const Guid& sublayer, Layer layer, const Guid& callout,
                                              const Guid& provider_context, bool tcp, std::span<const AppId> app_ids,
                                              std::string_view name) override {
    platform::Filter f;
    f.display_name = std::string(name);
    f.flags = platform::fwp::kFilterFlagHasProviderContext;
    f.layer = layer;
    f.sublayer = sublayer;
    f.weight = 0;
    f.action = FilterAction::CalloutUnknown;
    f.callout = callout;
    f.provider_context = provider_context;
    for (const AppId& app : app_ids)
      if (!app.empty()) f.conditions.push_back(equal(CF::AleAppId, app));
    f.conditions.push_back(
        FilterCondition{CF::IpProtocol, tcp ? MatchType::Equal : MatchType::NotEqual, std::uint8_t{6}});
    const platform::V4AddrMask loopback{0x7F000000, 0xFF000000};
    if (layer == Layer::AleBindRedirectV4)
      f.conditions.push_back(FilterCondition{CF::IpLocalAddress, MatchType::NotEqual, loopback});
    else if (layer == Layer::AleConnectRedirectV4)
      f.conditions.push_back(FilterCondition{CF::IpRemoteAddress, MatchType::NotEqual, loopback});
    auto id = engine_.engine().add_filter(engine_.value(), f);
    if (!id) return fail(id.error().code);
    return *id;
  }

  WfpResult<void> delete_filter(std::uint64_t id) override {
    return status_of(engine_.engine().delete_filter(engine_.value(), id));
  }
  WfpResult<void> delete_callout(const Guid& key) override {
    return status_of(engine_.engine().delete_callout(engine_.value(), key));
  }
  WfpResult<void> delete_provider_context(const Guid& key) override {
    return status_of(engine_.engine().delete_provider_context(engine_.value(), key));
  }
  WfpResult<void> delete_sublayer(const Guid& key) override {
    return status_of(engine_.engine().delete_sublayer(engine_.value(), key));
  }

 private:
  static WfpResult<void> status_of(const platform::WinResult<void>& r) {
    if (!r) return fail(r.error().code);
    return {};
  }

  WfpResult<FilterIds> add_network_pair(FilterAction action, std::uint8_t weight, const Guid& sublayer,
                                        std::optional<std::uint64_t> interface_luid,
                                        std::vector<FilterCondition> conditions, std::uint16_t remote_port,
                                        Layer connect, Layer recv_accept) {
    if (interface_luid) conditions.push_back(equal(CF::IpLocalInterface, *interface_luid));
    if (remote_port != 0) conditions.push_back(equal(CF::IpRemotePort, remote_port));
    FilterIds ids;
    for (Layer layer : {connect, recv_accept}) {
      auto f = base_filter(action, weight, sublayer, layer);
      f.conditions = conditions;
      auto id = engine_.engine().add_filter(engine_.value(), f);
      if (!id) return fail(id.error().code);
      ids.push_back(*id);
    }
    return ids;
  }

  const EngineHandle& engine_;
};

void log_abort_failure(WfpStatus status) {
  log::error(kFilteringLogTarget, "FwpmTransactionAbort0 failed: {}", status);
}

// Deletes the filters of `key` on every ALE layer, page by page, and then the sublayer.
WfpResult<bool> remove_one_sublayer(const EngineHandle& engine, const Guid& key) {
  auto& wfp = engine.engine();
  if (auto found = wfp.get_sublayer(engine.value(), key); !found) {
    if (found.error().code == platform::fwp::kSublayerNotFound) return false;
    return fail(found.error().code);
  }
  for (Layer layer : kAleLayers) {
    auto handle = wfp.create_filter_enum(engine.value(), platform::FilterEnumTemplate{layer, 0xFFFFFFFF});
    if (!handle) return fail(handle.error().code);
    WfpResult<void> walked{};
    while (walked) {
      auto page = wfp.enum_filters(engine.value(), *handle, kEnumPageSize);
      if (!page) {
        walked = fail(page.error().code);
        break;
      }
      if (page->empty()) break;
      for (const auto& f : *page) {
        if (f.sublayer != key) continue;
        if (auto r = wfp.delete_filter(engine.value(), f.id); !r) {
          walked = fail(r.error().code);
          break;
        }
      }
    }
    auto destroyed = wfp.destroy_filter_enum(engine.value(), *handle);
    if (!walked) return fail(walked.error());
    if (!destroyed) return fail(destroyed.error().code);
  }
  if (auto r = wfp.delete_sublayer(engine.value(), key); !r) return fail(r.error().code);
  return true;
}

}  // namespace

std::string_view sublayer_display_name(const Guid& sublayer) {
  if (sublayer == kMainSublayerKey) return kMainSublayerName;
  if (sublayer == kDnsSublayerKey) return kDnsSublayerName;
  if (sublayer == kIncludeIpv6SublayerKey) return kIncludeIpv6SublayerName;
  return kFallbackLayerName;
}

std::string network_text(const Ipv4Network& n) {
  return fmt::format("{}/{}", platform::ip_address_text(platform::IpAddress{n.address}), n.prefix_length);
}

std::string network_text(const Ipv6Network& n) {
  return fmt::format("{}/{}", platform::ip_address_text(platform::IpAddress{n.address}), n.prefix_length);
}

platform::V4AddrMask v4_addr_mask(const Ipv4Network& n) {
  const std::uint32_t address = (std::uint32_t{n.address[0]} << 24) | (std::uint32_t{n.address[1]} << 16) |
                                (std::uint32_t{n.address[2]} << 8) | n.address[3];
  const std::uint32_t mask = n.prefix_length == 0 || n.prefix_length > 32 ? 0 : 0xFFFFFFFFu << (32 - n.prefix_length);
  return platform::V4AddrMask{address, mask};
}

EngineHandle::Owner::~Owner() {
  if (engine && value != 0) (void)engine->close(value);
}

EngineHandle::EngineHandle(std::shared_ptr<platform::FilteringEngine> engine, platform::EngineHandleValue value)
    : owner_(std::make_shared<Owner>()) {
  // Filled in place: a temporary Owner would close the handle as it goes.
  owner_->engine = std::move(engine);
  owner_->value = value;
}

WfpResult<EngineHandle> open_wfp_engine(std::shared_ptr<platform::FilteringEngine> engine) {
  auto handle = engine->open(platform::EngineOpenOptions{platform::fwp::kRpcAuthnWinNt});
  if (!handle) {
    log::error(kFilteringLogTarget, "FwpmEngineOpen0 failed: {}", handle.error().code);
    return fail(handle.error().code);
  }
  return EngineHandle(std::move(engine), *handle);
}

PoisonMutex<std::monostate>& fwpm_engine_mutex() {
  static PoisonMutex<std::monostate> mutex;
  return mutex;
}

namespace {
PoisonMutex<std::monostate>::Guard lock_engine_mutex() {
  auto guard = fwpm_engine_mutex().lock();
  if (guard.poisoned())
    ::vexa::detail::assert_failed(std::string(kEngineMutexPoisoned), std::source_location::current());
  return guard;
}
}  // namespace

WfpResult<void> run_wfp_transaction(const EngineHandle& engine, TransactionBody body) {
  auto guard = lock_engine_mutex();
  auto& wfp = engine.engine();
  if (auto begun = wfp.begin_transaction(engine.value(), 0); !begun) {
    log::error(kFilteringLogTarget, "FwpmTransactionBegin0 failed: {}", begun.error().code);
    return fail(begun.error().code);
  }
  WfpFilterTransaction transaction(engine);
  WfpResult<void> result;
  try {
    result = body(transaction);
  } catch (...) {
    // Unwinding leaves the engine as it was; the guard poisons the mutex on its way out.
    if (auto aborted = wfp.abort_transaction(engine.value()); !aborted) log_abort_failure(aborted.error().code);
    throw;
  }
  if (!result) {
    if (auto aborted = wfp.abort_transaction(engine.value()); !aborted) log_abort_failure(aborted.error().code);
    return result;
  }
  if (auto committed = wfp.commit_transaction(engine.value()); !committed) {
    log::error(kFilteringLogTarget, "FwpmTransactionCommit0 failed: {}", committed.error().code);
    if (auto aborted = wfp.abort_transaction(engine.value()); !aborted) log_abort_failure(aborted.error().code);
    return fail(committed.error().code);
  }
  return {};
}

WfpResult<bool> remove_firewall_sublayers(const EngineHandle& engine, bool in_transaction) {
  auto& wfp = engine.engine();
  if (!in_transaction) {
    if (auto begun = wfp.begin_transaction(engine.value(), 0); !begun) {
      log::error(kFilteringLogTarget, "FwpmTransactionBegin0 failed: {}", begun.error().code);
      return fail(begun.error().code);
    }
  }
  auto abort_own = [&] {
    if (in_transaction) return;
    if (auto aborted = wfp.abort_transaction(engine.value()); !aborted) {
      log_abort_failure(aborted.error().code);
      log::error(kFilteringLogTarget, "FwpmTransactionAbort0 failed during rollback: {}", aborted.error().code);
    }
  };
  bool found = false;
  for (const Guid& key : kRemovalOrder) {
    WfpResult<bool> removed;
    try {
      removed = remove_one_sublayer(engine, key);
    } catch (...) {
      abort_own();
      throw;
    }
    if (!removed) {
      abort_own();
      return fail(removed.error());
    }
    found = found || *removed;
  }
  if (!in_transaction) {
    if (auto committed = wfp.commit_transaction(engine.value()); !committed) {
      log::error(kFilteringLogTarget, "FwpmTransactionCommit0 failed: {}", committed.error().code);
      abort_own();
      return fail(committed.error().code);
    }
  }
  return found;
}

WfpResult<bool> deactivate_layers(const EngineHandle& engine) {
  auto guard = lock_engine_mutex();
  return remove_firewall_sublayers(engine, false);
}

WfpResult<FilterIds> add_app_filters(const EngineHandle& engine, FilterAction action, std::uint8_t weight,
                                     const Guid& sublayer, std::string_view display_name,
                                     std::span<const AppId> app_ids) {
  FilterIds ids;
  for (const AppId& app : app_ids) {
    if (app.empty()) continue;
    for (Layer layer : kAleLayers) {
      auto f = base_filter(action, weight, sublayer, layer);
      f.display_name = std::string(display_name);
      f.conditions.push_back(equal(CF::AleAppId, app));
      auto id = engine.engine().add_filter(engine.value(), f);
      if (!id) return fail(id.error().code);
      ids.push_back(*id);
    }
  }
  return ids;
}

std::expected<AppId, SplitTunnelError> convert_app_id(platform::FilteringEngine& engine, platform::FileSystem& files,
                                                      std::string_view path) {
  if (!optimizer::is_absolute_drive_file_path(path))
    return std::unexpected(SplitTunnelError::app_id_conversion(std::string(path), platform::win::kBadPathname));
  auto blob = engine.app_id_from_file_name(path);
  if (blob) return std::move(*blob);
  const std::uint32_t code = blob.error().code;
  auto metadata = files.metadata(platform::WinPath(path));
  const std::string metadata_text = metadata ? fmt::format("Ok(Metadata {{ len: {}, is_dir: {}, readonly: {} }})",
                                                           metadata->size, metadata->is_directory, metadata->read_only)
                                             : fmt::format("Err({})", platform::os_error_text(metadata.error()));
  log::error(kSplitTunnelLogTarget, "[SplitTunnel] AppId conversion failed for {}: win32 code={}, token metadata={}",
             path, code, metadata_text);
  return std::unexpected(SplitTunnelError::app_id_conversion(std::string(path), code));
}

}  // namespace vexa::service::vpn_service::firewall
