#pragma once
// The one failure value of the Windows-customisation commands. The front-end sees only its short
// snake_case code; the details go to the log ("Windows customization failed ({code}): {message}"
// under VEXA::personalize::error). Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/registry.h"
#include "libs/platform/win_error.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/state/service_requests.h"

namespace vexa::app::personalize {

inline constexpr std::string_view kErrorTarget = "VEXA::personalize::error";
inline constexpr std::string_view kWindowsTarget = "VEXA::personalize::windows";

// The failures that carry nothing, in declared order; each prints as its code.
enum class CustomizeFault : std::uint8_t {
  UnknownSetting,
  UnknownSettingsPage,
  UnsupportedOnThisWindows,
  TaskbarAutoHideNeedsBottom,
  SettingsHomeOnlyPage,
  RecycleConfirmUnavailable,
  NightLightUnavailable,
  ServiceUnavailable,
  PolicyStillApplies,
  PowerPlanChanged,
  UnknownStartupItem,
  UnknownDisplay,
  UnsupportedResolution,
  NoSharedResolution,
  TwoDisplaysRequired,
  DisplayChangeRejected,
  DisplayChangePending,
  DisplayChangeExpired,
};

// Which display query failed, with its Windows error number.
struct DisplayQueryFailure {
  enum class Call : std::uint8_t { BufferSizes, QueryConfig } call = Call::QueryConfig;
  std::uint32_t code = 0;
  friend bool operator==(const DisplayQueryFailure&, const DisplayQueryFailure&) = default;
};
// A kept display mode that could not be stored; the message is the display area's own text.
struct PersistedModeError {
  std::string message;
  friend bool operator==(const PersistedModeError&, const PersistedModeError&) = default;
};
struct PipFailure {
  PipError error = PipError::UnknownWindow;
  std::optional<platform::WinError> system;  // with the enumeration and resize failures
};
struct GuidParseError {
  std::string description;
};

struct CustomizeError {
  std::variant<CustomizeFault, DisplayQueryFailure, PersistedModeError, PipFailure, pipe_handler::ServiceRequestFailure,
               vexa::optimizer::RegistryError, diagnostics::IoError, GuidParseError>
      value;

  CustomizeError(CustomizeFault f) : value(f) {}  // NOLINT: a code is an error
  CustomizeError(DisplayQueryFailure f) : value(f) {}
  CustomizeError(PersistedModeError e) : value(std::move(e)) {}
  CustomizeError(PipFailure e) : value(e) {}
  CustomizeError(pipe_handler::ServiceRequestFailure e) : value(std::move(e)) {}
  CustomizeError(vexa::optimizer::RegistryError e) : value(std::move(e)) {}
  CustomizeError(diagnostics::IoError e) : value(std::move(e)) {}
  CustomizeError(GuidParseError e) : value(std::move(e)) {}

  // A Windows system error as the I/O variant.
  [[nodiscard]] static CustomizeError system(platform::WinError error) {
    return CustomizeError(diagnostics::IoError::from_os(error));
  }
  [[nodiscard]] bool is(CustomizeFault f) const {
    const auto* held = std::get_if<CustomizeFault>(&value);
    return held != nullptr && *held == f;
  }
};

// The code the front-end receives ("unknown_setting", "access_denied", "service_timeout", ...).
[[nodiscard]] std::string_view customize_error_code(const CustomizeError& error);
// The error's display form (the message of the log line).
[[nodiscard]] std::string customize_error_message(const CustomizeError& error);
// Logs one WARN line under VEXA::personalize::error and gives the code as the command's answer.
[[nodiscard]] std::string log_customize_error(CustomizeError error);

}  // namespace vexa::app::personalize
