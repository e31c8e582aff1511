#pragma once
// The stopped-services ledger: every Windows service that background control stopped while a game
// ran, kept under `backgroundControlStoppedServices` in the service database so that the services
// are put back even after a service restart or a crash.
//
// Stored value (record codec, varint form), format 3:
//   byte 3 | count (varint) | per entry: name (varint length, UTF-8), startup type (one raw byte),
//   restore flag (byte 0/1), phase (variant index, 0..2), per-user (byte 0/1)
// Format 2 (read, never written) has no per-user byte; it is then derived from the name.
//
// The decoder charges every byte it reads, and count × 32 up front (given back entry by entry),
// to a 1 MiB budget, so a forged count is refused before anything is reserved. It never yields a
// partial list: any defect rejects the whole value. The functions are pure.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::service::background_control {

inline constexpr std::string_view kStoppedServicesKey = "backgroundControlStoppedServices";
inline constexpr std::size_t kStoppedServicesLedgerLimitBytes = 1'048'576;
inline constexpr std::uint8_t kStoppedServicesFormatCurrent = 3;
inline constexpr std::uint8_t kStoppedServicesFormatWithoutPerUser = 2;

// The startup type a service had before it was stopped (one byte; the decoder keeps any value, the
// migration refuses 4 and above).
inline constexpr std::uint8_t kStartupAuto = 0;
inline constexpr std::uint8_t kStartupManual = 1;
inline constexpr std::uint8_t kStartupAutoDelayed = 2;
inline constexpr std::uint8_t kStartupDisabled = 3;

// Where the stop of an entry stands; background control moves it from 0 to 1 or 2.
enum class StopPhase : std::uint8_t { Pending, Verified, Restoring };
constexpr auto codec_enum(StopPhase) {
  return codec::EnumDescription<3>{"StopPhase", {"Pending", "Verified", "Restoring"}};
}

struct StoppedService {
  static constexpr std::string_view kTypeName = "StoppedService";
  std::string name;
  std::uint8_t startup_type = kStartupManual;
  bool restore_flag = true;
  StopPhase phase = StopPhase::Pending;
  bool per_user = false;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("startup_type", r.startup_type);
    v("restore_flag", r.restore_flag);
    v("phase", r.phase);
    v("per_user", r.per_user);
  }
  friend bool operator==(const StoppedService&, const StoppedService&) = default;
};

// The value cannot be read; carries no text, the caller treats the value as unreadable.
struct StoppedServicesDecodeError {
  friend bool operator==(const StoppedServicesDecodeError&, const StoppedServicesDecodeError&) = default;
};

[[nodiscard]] std::vector<std::uint8_t> encode_stopped_services_ledger(std::span<const StoppedService> entries);
[[nodiscard]] std::expected<std::vector<StoppedService>, StoppedServicesDecodeError> decode_stopped_services_ledger(
    std::span<const std::uint8_t> stored);

// Valid UTF-8, no NUL, '/' or '\', not empty after trimming white space, at most 256 UTF-16 units.
[[nodiscard]] bool is_valid_service_name(std::string_view name);
// "CDPUserSvc_", "OneSyncSvc_" or "BcastDVRUserService_" (case-sensitive) followed by more than
// nothing and other than the pattern form "<prefix>*".
[[nodiscard]] bool is_per_user_service(std::string_view name);

}  // namespace vexa::service::background_control
