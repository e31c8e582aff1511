/*
 * Binds the WireGuard driver library and turns VPN configuration records into calls on one open
 * adapter. bind_wireguard_library must succeed first, since each adapter holds a share of the
 * library it returns and makes its driver calls through that library's module. Configurations
 * going out are built by library_configuration and then encoded to a buffer; those coming back are
 * decoded from a buffer that grows on demand. Load failures surface as VpnHostError, while adapter
 * call failures become WireGuardAdapterError with the Windows error inside.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/wireguard/library.h"

#include <algorithm>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/address_lists.h"

namespace vexa::service::vpn_service::wireguard {
namespace {

namespace wg = platform::wireguard;

WireGuardAdapterError driver_error(platform::WinError e) {
  return WireGuardAdapterError{.kind = WireGuardAdapterError::Kind::Driver, .os = diagnostics::windows_error(e)};
}

std::string loader_text(std::string_view what, platform::WinError e) {
  std::string text(what);
  if (e.code == 0) text += ", but system did not report the error";
  return text;
}

wg::Key key_bytes(const ipc::WireGuardKey& key) { return key.bytes; }

wg::AllowedIp allowed_ip(const AdapterIpNetwork& net) {
  return {.family = net.family == AddressFamily::V4 ? wg::kFamilyIpv4 : wg::kFamilyIpv6,
          .address = net.address,
          .prefix_length = net.cidr};
}

// A V4 address fills only the front of the endpoint's address array, and the family tells the
// reader how much of it counts. Anything that is not V4 must be V6, because std::get throws on
// another alternative.
wg::Endpoint endpoint(const ipc::SocketAddr& address) {
  wg::Endpoint e;
  if (const auto* v4 = std::get_if<ipc::socket_addr::V4>(&address)) {
    e.family = wg::kFamilyIpv4;
    std::copy(v4->ip.begin(), v4->ip.end(), e.address.begin());
    e.port = v4->port;
  } else {
    const auto& v6 = std::get<ipc::socket_addr::V6>(address);
    e.family = wg::kFamilyIpv6;
    e.address = v6.ip;
    e.port = v6.port;
  }
  return e;
}

}  // namespace

std::expected<std::shared_ptr<const WireGuardLibrary>, VpnHostError> bind_wireguard_library(
    platform::WireGuardLibraryLoader& loader) {
  auto module = loader.load(platform::kWireGuardLibraryName);
  if (!module) return std::unexpected(VpnHostError::lib_loading(loader_text("LoadLibraryExW failed", module.error())));
  // The resolved addresses are dropped here: the loop only proves that each name exists before a
  // library is handed out. The first missing name ends the bind with an error, so callers never
  // hold a partly resolved library.
  for (std::string_view name : wg::kFunctionNames)
    if (auto resolved = (*module)->resolve(name); !resolved)
      return std::unexpected(VpnHostError::lib_loading(loader_text("GetProcAddress failed", resolved.error())));
  return std::make_shared<const WireGuardLibrary>(std::move(*module));
}

wg::Configuration library_configuration(const ipc::VpnInterfaceConfig& config) {
  wg::Configuration out;
  if (config.private_key) out.private_key = key_bytes(*config.private_key);
  out.listen_port = config.listen_port;
  // Makes the record the complete peer list, so a peer missing from it does not survive an update.
  out.replace_peers = true;
  for (const auto& peer : config.peers) {
    wg::Peer p;
    p.public_key = key_bytes(peer.public_key);
    if (peer.preshared_key) p.preshared_key = key_bytes(*peer.preshared_key);
    // Zero means no keepalive in the record, and the field is then left unset instead of being
    // sent as 0.
    if (peer.persistent_keepalive != 0) p.persistent_keepalive = peer.persistent_keepalive;
    p.endpoint = endpoint(peer.endpoint);
    p.replace_allowed_ips = true;
    for (const auto& net : convert_ip_addr_masks(peer.allowed_ips)) p.allowed_ips.push_back(allowed_ip(net));
    out.peers.push_back(std::move(p));
  }
  return out;
}

WireGuardAdapter::WireGuardAdapter(std::shared_ptr<const WireGuardLibrary> library, wg::AdapterHandle handle,
                                   AdapterIdentity identity)
    : library_(std::move(library)), handle_(handle), identity_(std::move(identity)) {}

// A zero handle means nothing is open, so neither the call nor the log lines happen.
WireGuardAdapter::~WireGuardAdapter() {
  if (handle_.value == 0) return;
  if (log::enabled(log::Level::Debug, kAdapterLogTarget))
    log::debug(kAdapterLogTarget, "[WireGuardObservation] close-start identity={}", debug::debug_string(identity_));
  // The destructor body runs before members are destroyed, so library_ still keeps the module
  // loaded during this call, even when this adapter is its last holder.
  library_->module().close_adapter(handle_);
  if (log::enabled(log::Level::Debug, kAdapterLogTarget))
    log::debug(kAdapterLogTarget, "[WireGuardObservation] close-finished identity={}", debug::debug_string(identity_));
  handle_ = {};
}

std::uint64_t WireGuardAdapter::luid() const { return library_->module().get_adapter_luid(handle_); }

std::expected<void, WireGuardAdapterError> WireGuardAdapter::set_state(wg::AdapterState state) const {
  if (auto r = library_->module().set_adapter_state(handle_, state); !r)
    return std::unexpected(driver_error(r.error()));
  return {};
}

std::expected<void, WireGuardAdapterError> WireGuardAdapter::set_logging(bool on) const {
  if (auto r = library_->module().set_adapter_logging(handle_, on); !r) return std::unexpected(driver_error(r.error()));
  return {};
}

std::expected<void, WireGuardAdapterError> WireGuardAdapter::set_configuration(
    const ipc::VpnInterfaceConfig& config) const {
  const auto buffer = platform::encode_wireguard_configuration(library_configuration(config));
  if (auto r = library_->module().set_configuration(handle_, buffer); !r)
    return std::unexpected(driver_error(r.error()));
  return {};
}

// Reads into a buffer that starts at 512 bytes and grows to the size the driver reports. If the
// driver asks for 1400, the buffer becomes 1400 bytes and the call is repeated. The configuration
// can grow between two calls, hence a loop and not a single retry, capped at eight attempts.
std::expected<AdapterConfiguration, WireGuardAdapterError> WireGuardAdapter::get_configuration() const {
  std::vector<std::uint8_t> buffer(512);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size());
    auto r = library_->module().get_configuration(handle_, buffer, bytes);
    // Retries only when the reported size really exceeds the buffer. The same error without a
    // larger size falls through to the error return, as repeating the call with an unchanged
    // buffer would gain nothing.
    if (!r && r.error().code == platform::win::kMoreData && bytes > buffer.size()) {
      buffer.resize(bytes);
      continue;
    }
    if (!r) return std::unexpected(driver_error(r.error()));
    // Decodes just the bytes the driver reported, since the buffer may be longer than the
    // configuration.
    auto config = platform::decode_wireguard_configuration(std::span(buffer.data(), bytes));
    if (!config) return std::unexpected(driver_error(config.error()));
    return AdapterConfiguration{config->listen_port.value_or(0), std::move(config->peers)};
  }
  // Reached only when all eight attempts asked for a larger buffer.
  return std::unexpected(driver_error(platform::WinError{platform::win::kMoreData}));
}

}  // namespace vexa::service::vpn_service::wireguard
