#include "libs/platform/win_error.h"

#include <span>
#include <utility>

#include <fmt/core.h>

namespace vexa::platform {
namespace {

// English texts of the system message table, as FormatMessage gives them (without the line end).
constexpr std::pair<std::uint32_t, std::string_view> kWin32Messages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {222, "The file type being saved or retrieved has been blocked."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {535, "There is a process on other end of the pipe."},
    {536, "Waiting for a process to open the other end of the pipe."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, "Overlapped I/O operation is in progress."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the "
     "system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or "
     "log was absent or corrupted."},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, "
     "or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled devices associated "
     "with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1065, "The database specified does not exist."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1077, "The service has not been started since the last boot."},
    {1078, "The name is already in use as either a service name or a service display name."},
    {1083, "The executable program that this service is configured to run in does not implement the service."},
    {1115, "A system shutdown is in progress."},
    {1116, "Unable to abort the system shutdown because no shutdown was in progress."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1190, "A system shutdown has already been scheduled."},
    {1223, "The operation was canceled by the user."},
    {1312, "A specified logon session does not exist. It may already have been terminated."},
    {1314, "A required privilege is not held by the client."},
    {1346, "Either a required impersonation level was not provided, or the provided impersonation level is invalid."},
    {1460, "This operation returned because the timeout period expired."},
    {4390, "The file or directory is not a reparse point."},
};

constexpr std::pair<std::uint32_t, std::string_view> kHresultMessages[] = {
    {win::kSFalse, "Incorrect function."},
    {win::kEFail, "Unspecified error"},
    {win::kRpcEChangedMode, "Cannot change thread mode after it is set."},
    {win::kNteBadKeyState, "Key not valid for use in specified state."},
};

std::string_view find(std::span<const std::pair<std::uint32_t, std::string_view>> table, std::uint32_t code) {
  for (const auto& [number, text] : table)
    if (number == code) return text;
  return {};
}

}  // namespace

std::string_view message_text(std::uint32_t code) {
  if ((code & 0xFFFF0000u) == 0x80070000u) return find(kWin32Messages, code & 0xFFFFu);
  if ((code & 0x80000000u) != 0 || code == win::kSFalse) return find(kHresultMessages, code);
  return find(kWin32Messages, code);
}

std::string hresult_hex(std::uint32_t hresult) { return fmt::format("0x{:08X}", hresult); }

std::string hresult_debug_text(std::uint32_t hresult) { return fmt::format("HRESULT({})", hresult_hex(hresult)); }

std::string windows_error_text(WinError error) {
  const std::uint32_t hr = hresult_from_win32(error.code);
  const std::string_view message = message_text(error.code);
  if (message.empty()) return hresult_hex(hr);
  return fmt::format("{} ({})", message, hresult_hex(hr));
}

std::string windows_error_debug_text(WinError error) {
  const std::uint32_t hr = hresult_from_win32(error.code);
  const std::string_view message = message_text(error.code);
  if (message.empty()) return hresult_debug_text(hr);
  return fmt::format("{} ({})", message, hresult_debug_text(hr));
}

std::string os_error_text(WinError error) {
  const std::string_view message = message_text(error.code);
  if (message.empty()) return fmt::format("os error {}", error.code);
  return fmt::format("{} (os error {})", message, error.code);
}

}  // namespace vexa::platform
