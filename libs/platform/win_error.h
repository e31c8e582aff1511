#pragma once
// Windows error numbers as values. Every platform facility reports failures with the number
// Windows itself would give (2 file not found, 5 access denied, ...), so product code and its
// logs read the same here as on Windows.

#include <cstdint>
#include <expected>
#include <string>

namespace vexa::platform {

struct WinError {
  std::uint32_t code;
  friend bool operator==(WinError, WinError) = default;
};

template <typename T>
using WinResult = std::expected<T, WinError>;

// Numbers from Microsoft's public system error code documentation.
namespace win {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kPipeBusy = 231;
inline constexpr std::uint32_t kNoData = 232;
inline constexpr std::uint32_t kPipeNotConnected = 233;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kServiceDisabled = 1058;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kServiceNotActive = 1062;
inline constexpr std::uint32_t kFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kServiceExists = 1073;
inline constexpr std::uint32_t kPipeConnected = 535;
inline constexpr std::uint32_t kBadPipe = 230;
inline constexpr std::uint32_t kNotFound = 1168;
inline constexpr std::uint32_t kCancelled = 1223;
}  // namespace win

}  // namespace vexa::platform
