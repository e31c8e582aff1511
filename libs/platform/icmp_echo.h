#pragma once
// ICMP echo requests to one address (the IP Helper's echo handles: IcmpCreateFile and
// Icmp6CreateFile, then IcmpSendEcho2 / Icmp6SendEcho2 one echo at a time). A requester is made
// for one target with a TTL and an echo time limit; each echo carries the caller's payload and
// comes back as a reply status with the time from request to reply. Blocking: an echo waits up to
// its time limit. Thread-safe; one requester serves one caller at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "libs/platform/ip_address.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// The IP_STATUS values the reply carries.
inline constexpr std::uint32_t kIpSuccess = 0;
inline constexpr std::uint32_t kIpDestNetUnreachable = 11002;
inline constexpr std::uint32_t kIpDestHostUnreachable = 11003;
inline constexpr std::uint32_t kIpReqTimedOut = 11010;
inline constexpr std::uint32_t kIpGeneralFailure = 11050;

enum class IcmpEchoStatus : std::uint8_t { Success, TimedOut, Unreachable, OtherError };

struct IcmpEchoReply {
  IcmpEchoStatus status = IcmpEchoStatus::OtherError;
  std::uint32_t ip_status = kIpGeneralFailure;
  std::chrono::nanoseconds round_trip{0};  // meaningful for Success only
};

class IcmpEchoRequester {
 public:
  virtual ~IcmpEchoRequester() = default;
  // One echo; the error is the requester's own failure (not a reply status).
  [[nodiscard]] virtual WinResult<IcmpEchoReply> send_echo(std::span<const std::uint8_t> payload) = 0;
};

class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // From the unspecified source address of the target's family.
  [[nodiscard]] virtual WinResult<std::unique_ptr<IcmpEchoRequester>> open(const IpAddress& target, std::uint8_t ttl,
                                                                           std::chrono::milliseconds time_limit) = 0;
};

}  // namespace vexa::platform
