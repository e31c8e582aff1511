#pragma once
// The WireGuard tunnel driver library as a Windows module: loaded by its bare name ("wireguard",
// LoadLibraryExW with the default search order and no flags, critical-error dialogs suppressed
// for the call), its twelve functions resolved by name (GetProcAddress), and its adapter calls.
// A failing call reports the thread's last-error code as its error (0 when the call set none).
//
// The configuration the adapter calls carry is one byte buffer in the layout below (ours,
// little-endian, no padding): `encode_wireguard_configuration` writes it and
// `decode_wireguard_configuration` reads it; the library side uses the same two functions.
//
//   interface  u32 flags (1 public key, 2 private key, 4 listen port, 8 replace peers)
//              u16 listen port, u16 reserved, 32 private key, 32 public key, u32 peer count
//   per peer   u32 flags (1 public key, 2 preshared key, 4 keep-alive, 8 endpoint,
//              16 replace allowed IPs), u32 reserved, 32 public key, 32 preshared key,
//              u16 keep-alive, u16 endpoint family (0 none, 2 IPv4, 23 IPv6), u16 port,
//              u16 reserved, 16 address bytes (IPv4: the first 4), u64 tx bytes, u64 rx bytes,
//              i64 last handshake (FILETIME, 0 never), u32 allowed-IP count, u32 reserved,
//   per allowed IP of the peer  u16 family, u8 prefix length, u8 reserved, 16 address bytes
//
// Threads: a module is shared by its adapters (the function table of the caller) and is called
// from any thread; its adapter handles have one owner each. The logger callback may be called on
// any thread of the library.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::string_view kWireGuardLibraryName = "wireguard";

namespace wireguard {

inline constexpr std::uint32_t kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t kProcNotFound = 127;    // ERROR_PROC_NOT_FOUND

// The twelve functions, in the order they are resolved.
inline constexpr std::array<std::string_view, 12> kFunctionNames = {"WireGuardCreateAdapter",
                                                                    "WireGuardOpenAdapter",
                                                                    "WireGuardCloseAdapter",
                                                                    "WireGuardGetAdapterLUID",
                                                                    "WireGuardGetRunningDriverVersion",
                                                                    "WireGuardDeleteDriver",
                                                                    "WireGuardSetLogger",
                                                                    "WireGuardSetAdapterLogging",
                                                                    "WireGuardGetAdapterState",
                                                                    "WireGuardSetAdapterState",
                                                                    "WireGuardGetConfiguration",
                                                                    "WireGuardSetConfiguration"};

enum class AdapterState : std::uint32_t { Down = 0, Up = 1 };
enum class LoggerLevel : std::uint32_t { Info = 0, Warn = 1, Error = 2 };

// WIREGUARD_LOGGER_CALLBACK: level, FILETIME timestamp, NUL-terminated UTF-16 text (may be null).
using LoggerCallback = void (*)(std::uint32_t level, std::uint64_t timestamp, const char16_t* message);

// An adapter handle; 0 is the null handle.
struct AdapterHandle {
  std::uint64_t value = 0;
  friend bool operator==(const AdapterHandle&, const AdapterHandle&) = default;
};

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::uint16_t kFamilyNone = 0;
inline constexpr std::uint16_t kFamilyIpv4 = 2;
inline constexpr std::uint16_t kFamilyIpv6 = 23;

struct AllowedIp {
  std::uint16_t family = kFamilyIpv4;
  std::array<std::uint8_t, 16> address{};  // IPv4: the first 4 bytes
  std::uint8_t prefix_length = 0;
  friend bool operator==(const AllowedIp&, const AllowedIp&) = default;
};

struct Endpoint {
  std::uint16_t family = kFamilyNone;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Peer {
  std::optional<Key> public_key;
  std::optional<Key> preshared_key;
  std::optional<std::uint16_t> persistent_keepalive;
  std::optional<Endpoint> endpoint;
  bool replace_allowed_ips = false;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::int64_t last_handshake = 0;  // FILETIME; 0: never
  std::vector<AllowedIp> allowed_ips;
  friend bool operator==(const Peer&, const Peer&) = default;
};

struct Configuration {
  std::optional<Key> private_key;
  std::optional<Key> public_key;
  std::optional<std::uint16_t> listen_port;
  bool replace_peers = false;
  std::vector<Peer> peers;
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

inline constexpr std::size_t kInterfaceBytes = 76;
inline constexpr std::size_t kPeerBytes = 128;
inline constexpr std::size_t kAllowedIpBytes = 20;

}  // namespace wireguard

[[nodiscard]] std::vector<std::uint8_t> encode_wireguard_configuration(const wireguard::Configuration& config);
// 13 (ERROR_INVALID_DATA) for a buffer that is short, has bytes left over, or holds a family or
// prefix length that does not exist.
[[nodiscard]] WinResult<wireguard::Configuration> decode_wireguard_configuration(std::span<const std::uint8_t> bytes);

class WireGuardModule {
 public:
  virtual ~WireGuardModule() = default;

  // GetProcAddress by name; 127 for a function the module lacks. Every function used below was
  // resolved first.
  [[nodiscard]] virtual WinResult<void> resolve(std::string_view name) = 0;

  // WireGuardCreateAdapter (name, tunnel type, requested GUID).
  [[nodiscard]] virtual WinResult<wireguard::AdapterHandle> create_adapter(std::u16string_view name,
                                                                           std::u16string_view tunnel_type,
                                                                           const std::optional<Guid>& requested) = 0;
  // WireGuardOpenAdapter: an adapter that exists under that name (or tunnel type); 2 when none.
  [[nodiscard]] virtual WinResult<wireguard::AdapterHandle> open_adapter(std::u16string_view name) = 0;
  // WireGuardCloseAdapter: the last handle of an adapter removes it.
  virtual void close_adapter(wireguard::AdapterHandle adapter) = 0;
  [[nodiscard]] virtual std::uint64_t get_adapter_luid(wireguard::AdapterHandle adapter) = 0;
  [[nodiscard]] virtual WinResult<std::uint32_t> get_running_driver_version() = 0;
  [[nodiscard]] virtual WinResult<void> delete_driver() = 0;
  // WireGuardSetLogger: null stops the lines.
  virtual void set_logger(wireguard::LoggerCallback callback) = 0;
  [[nodiscard]] virtual WinResult<void> set_adapter_logging(wireguard::AdapterHandle adapter, bool on) = 0;
  [[nodiscard]] virtual WinResult<wireguard::AdapterState> get_adapter_state(wireguard::AdapterHandle adapter) = 0;
  [[nodiscard]] virtual WinResult<void> set_adapter_state(wireguard::AdapterHandle adapter,
                                                          wireguard::AdapterState state) = 0;
  // WireGuardGetConfiguration: fills `buffer` and sets `bytes` to the size written; 234
  // (ERROR_MORE_DATA) with `bytes` set to the size needed when the buffer is too small.
  [[nodiscard]] virtual WinResult<void> get_configuration(wireguard::AdapterHandle adapter,
                                                          std::span<std::uint8_t> buffer, std::uint32_t& bytes) = 0;
  [[nodiscard]] virtual WinResult<void> set_configuration(wireguard::AdapterHandle adapter,
                                                          std::span<const std::uint8_t> buffer) = 0;
};

class WireGuardLibraryLoader {
 public:
  virtual ~WireGuardLibraryLoader() = default;
  // LoadLibraryExW(name, no file, flags 0) under SEM_FAILCRITICALERRORS; 126 when the module is
  // not found. Destroying the module frees it (FreeLibrary).
  [[nodiscard]] virtual WinResult<std::shared_ptr<WireGuardModule>> load(std::string_view name) = 0;
};

}  // namespace vexa::platform
