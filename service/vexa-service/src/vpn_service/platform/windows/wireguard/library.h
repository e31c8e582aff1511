#pragma once
// The binding to the WireGuard tunnel driver library: the library loaded by its bare name and its
// twelve functions resolved by name in table order (`WireGuardLibrary`, shared by the host and
// every adapter it opens; the last holder frees the module), and the open adapter
// (`WireGuardAdapter`: its handle, its identity record and a share of the library), whose release
// closes the handle exactly once.
//
// The adapter calls carry configurations in the library's buffer layout
// (libs/platform/wireguard_library.h); `set_configuration` and `get_configuration` convert from and
// to the VPN configuration record. Used from the VPN host's actor thread; an adapter has one owner.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/ipc/vpn.h"
#include "libs/platform/wireguard_library.h"
#include "service/vexa-service/src/vpn_service/errors.h"

namespace vexa::service::vpn_service::wireguard {

inline constexpr std::string_view kAdapterLogTarget =
    "vexa_service::vpn_service::platform::windows::wireguard::adapter";

class WireGuardLibrary {
 public:
  explicit WireGuardLibrary(std::shared_ptr<platform::WireGuardModule> module) : module_(std::move(module)) {}
  [[nodiscard]] platform::WireGuardModule& module() const { return *module_; }

 private:
  std::shared_ptr<platform::WireGuardModule> module_;
};

// Loads "wireguard" and resolves the twelve functions; `LibLoading` with "LoadLibraryExW failed" or
// "GetProcAddress failed" (", but system did not report the error" when the code is 0).
[[nodiscard]] std::expected<std::shared_ptr<const WireGuardLibrary>, VpnHostError> bind_wireguard_library(
    platform::WireGuardLibraryLoader& loader);

// What the adapter's configuration read yields.
struct AdapterConfiguration {
  std::uint16_t listen_port = 0;
  std::vector<platform::wireguard::Peer> peers;
};

class WireGuardAdapter {
 public:
  WireGuardAdapter(std::shared_ptr<const WireGuardLibrary> library, platform::wireguard::AdapterHandle handle,
                   AdapterIdentity identity);
  WireGuardAdapter(const WireGuardAdapter&) = delete;
  WireGuardAdapter& operator=(const WireGuardAdapter&) = delete;
  // release_adapter.
  ~WireGuardAdapter();

  [[nodiscard]] std::uint64_t luid() const;
  [[nodiscard]] const AdapterIdentity& identity() const { return identity_; }
  [[nodiscard]] platform::wireguard::AdapterHandle handle() const { return handle_; }
  [[nodiscard]] const std::shared_ptr<const WireGuardLibrary>& library() const { return library_; }

  [[nodiscard]] std::expected<void, WireGuardAdapterError> set_state(platform::wireguard::AdapterState state) const;
  [[nodiscard]] std::expected<void, WireGuardAdapterError> set_logging(bool on) const;
  [[nodiscard]] std::expected<void, WireGuardAdapterError> set_configuration(
      const ipc::VpnInterfaceConfig& config) const;
  [[nodiscard]] std::expected<AdapterConfiguration, WireGuardAdapterError> get_configuration() const;

 private:
  std::shared_ptr<const WireGuardLibrary> library_;
  platform::wireguard::AdapterHandle handle_;
  AdapterIdentity identity_;
};

// The library form of a configuration record: every peer replaces the adapter's peers.
[[nodiscard]] platform::wireguard::Configuration library_configuration(const ipc::VpnInterfaceConfig& config);

}  // namespace vexa::service::vpn_service::wireguard
