#pragma once
// The TCP ACK frequency override of the tunnel interface: `TcpAckFrequency` (REG_DWORD) under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\{GUID}, set for a new adapter
// when its configuration asks for it, and put back at the next restoration. Before the registry
// changes, the old state is kept in the service database as `tcpAckFrequencyRestore` (interface
// key name, then the optional previous value); at most one override is pending. Nothing here fails
// its caller: failures end in a "[TCP ACK]" WARN line. Used from the VPN host's thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "libs/platform/registry.h"
#include "libs/runtime/store.h"

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kTcpAckLogTarget = "vexa_service::vpn_service::platform::windows::utilities::tcp_ack";
inline constexpr std::string_view kTcpAckRestoreKey = "tcpAckFrequencyRestore";
inline constexpr std::string_view kTcpipInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
inline constexpr std::string_view kTcpAckFrequencyValue = "TcpAckFrequency";
inline constexpr std::size_t kTcpAckRecordLimitBytes = 1'048'576;

// The service database, or nothing in degraded mode (open_shared_database).
using DatabaseOpener = std::function<std::optional<store::Database>()>;

struct TcpAckRestoreRecord {
  std::string interface;  // "{GUID}"
  std::optional<std::uint32_t> previous_value;
  friend bool operator==(const TcpAckRestoreRecord&, const TcpAckRestoreRecord&) = default;
};

[[nodiscard]] std::vector<std::uint8_t> encode_tcp_ack_record(const TcpAckRestoreRecord& record);
// "TCP ACK restoration record exceeds the size limit", "... has trailing bytes" or the codec's text.
[[nodiscard]] std::expected<TcpAckRestoreRecord, std::string> decode_tcp_ack_record(
    std::span<const std::uint8_t> bytes);

class TcpAck {
 public:
  TcpAck(std::shared_ptr<platform::Registry> registry, DatabaseOpener open_database)
      : registry_(std::move(registry)), open_database_(std::move(open_database)) {}

  // True when nothing is left pending.
  bool restore_tcp_ack_frequency();
  // `restored`: what the restoration just before returned.
  void apply_tcp_ack_override(const std::string& interface, std::uint8_t frequency, bool restored);

 private:
  std::shared_ptr<platform::Registry> registry_;
  DatabaseOpener open_database_;
};

}  // namespace vexa::service::vpn_service::utilities
