#pragma once
// Windows error numbers as values. Every platform facility reports failures with the number
// Windows itself would give (2 file not found, 5 access denied, ...), so product code and its
// logs read the same here as on Windows.
//
// `WinError::code` holds a Win32 error number, except where the Windows call behind a facility
// returns an HRESULT (COM, known folders, data protection): there it holds that HRESULT, and the
// facility's header says so. The text helpers accept either form.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kInvalidDrive = 15;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kNoMoreFiles = 18;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kBadNetPath = 53;
inline constexpr std::uint32_t kBadNetName = 67;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kBadPathname = 161;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kBadFileType = 222;
inline constexpr std::uint32_t kBadPipe = 230;
inline constexpr std::uint32_t kPipeBusy = 231;
inline constexpr std::uint32_t kNoData = 232;
inline constexpr std::uint32_t kPipeNotConnected = 233;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kPartialCopy = 299;
inline constexpr std::uint32_t kPipeConnected = 535;
inline constexpr std::uint32_t kPipeListening = 536;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kNoToken = 1008;
inline constexpr std::uint32_t kRegistryCorrupt = 1015;
inline constexpr std::uint32_t kRegistryIoFailed = 1016;
inline constexpr std::uint32_t kKeyDeleted = 1018;
inline constexpr std::uint32_t kInvalidServiceControl = 1052;
inline constexpr std::uint32_t kServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kServiceDatabaseLocked = 1055;
inline constexpr std::uint32_t kServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kServiceDisabled = 1058;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kServiceNotActive = 1062;
inline constexpr std::uint32_t kFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kDatabaseDoesNotExist = 1065;
inline constexpr std::uint32_t kServiceSpecificError = 1066;
inline constexpr std::uint32_t kProcessAborted = 1067;
inline constexpr std::uint32_t kServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kServiceExists = 1073;
inline constexpr std::uint32_t kServiceNeverStarted = 1077;
inline constexpr std::uint32_t kDuplicateServiceName = 1078;
inline constexpr std::uint32_t kServiceNotInExe = 1083;
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;
inline constexpr std::uint32_t kShutdownInProgress = 1115;
inline constexpr std::uint32_t kNoShutdownInProgress = 1116;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kNotFound = 1168;
inline constexpr std::uint32_t kObjectAlreadyExists = 5010;
inline constexpr std::uint32_t kShutdownIsScheduled = 1190;
inline constexpr std::uint32_t kNoSuchLogonSession = 1312;
inline constexpr std::uint32_t kCancelled = 1223;
inline constexpr std::uint32_t kPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kBadImpersonationLevel = 1346;
inline constexpr std::uint32_t kTimeout = 1460;
inline constexpr std::uint32_t kNotAReparsePoint = 4390;

// HRESULTs that are not a wrapped Win32 number.
inline constexpr std::uint32_t kSOk = 0x00000000;
inline constexpr std::uint32_t kSFalse = 0x00000001;
inline constexpr std::uint32_t kEFail = 0x80004005;
inline constexpr std::uint32_t kRpcEChangedMode = 0x80010106;
inline constexpr std::uint32_t kNteBadKeyState = 0x8009000B;
}  // namespace win

// HRESULT_FROM_WIN32: a positive Win32 number c becomes 0x80070000 | (c & 0xFFFF); zero and values
// that already are HRESULTs (high bit set) stay as they are.
[[nodiscard]] constexpr std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (code == 0 || (code & 0x80000000u) != 0) return code;
  return 0x80070000u | (code & 0xFFFFu);
}

// The system's message text for a Win32 number or an HRESULT (a facility-Win32 HRESULT reads as
// its Win32 number), as the English message table gives it: "Access is denied." for 5.
// Empty when the number has no text here.
[[nodiscard]] std::string_view message_text(std::uint32_t code);

// "0x80070005": "0x" and eight upper-case hexadecimal digits.
[[nodiscard]] std::string hresult_hex(std::uint32_t hresult);
// "HRESULT(0x80070005)", the debug form of a Windows result code.
[[nodiscard]] std::string hresult_debug_text(std::uint32_t hresult);
// "Access is denied. (0x80070005)": the message and the HRESULT of `code` (a Win32 number is
// converted first) in parentheses; the HRESULT alone when there is no message.
[[nodiscard]] std::string windows_error_text(WinError error);
// "Access is denied. (HRESULT(0x80070005))": as above with the HRESULT in its debug form.
[[nodiscard]] std::string windows_error_debug_text(WinError error);
// "Access is denied. (os error 5)": the form of an I/O error that carries a Win32 number.
[[nodiscard]] std::string os_error_text(WinError error);

}  // namespace vexa::platform
