#pragma once
// The first code that runs in vexa_service: the entry that starts the service log and hands the
// service table to the service control manager's dispatcher, plus the service name.
//
// Threads: the entry thread enters the dispatcher and stays there for the life of the service;
// the control handler runs on it. The manager runs `service_main` on a thread of its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/service_control.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"

namespace vexa::service::platform_windows {

inline constexpr auto kPlatformLogTarget = "vexa_service::platform::windows";
inline constexpr std::string_view kServiceLogRelativePath = "VEXA\\service.log";

// The service name as UTF-16 code units, without a terminator.
[[nodiscard]] std::u16string build_service_name();
// The same name as UTF-8, for the platform layer.
[[nodiscard]] std::string service_name_text();

// Why the entry could not run the service.
struct DispatcherError {
  enum class Kind : std::uint8_t {
    ComInitialize,  // CoInitializeEx failed: `error` holds the HRESULT
    Dispatcher,     // StartServiceCtrlDispatcher failed: `error` holds the Win32 error
  };
  Kind kind;
  vexa::platform::WinError error;
  // "ComInitialize(HRESULT(0x80010106))", "Dispatcher(Os { code: 1063, message: "..." })".
  [[nodiscard]] std::string debug_text() const;
};

// What the service main does with its start arguments; called on the dispatcher's service thread.
using ServiceMainFn = std::function<void(std::vector<std::string> args)>;

// Starts the service log (ProgramData\VEXA\service.log, INFO; `log_filters` may make some
// targets more verbose), the panic hook and the start banner, initialises COM for the entry thread
// and runs the bundle's dispatcher with `service_main` until the service has stopped. Without a
// ProgramData folder it runs with no log at all. `program_version`: the version the banner names.
[[nodiscard]] std::expected<void, DispatcherError> run_service_dispatcher(
    const vexa::platform::Platform& platform, ServiceMainFn service_main,
    std::vector<log::TargetFilter> log_filters = {}, std::string_view program_version = VEXA_VERSION);

// The start banner's text: "VEXA Service starting - version: <version>, profile: <profile>"; the
// version is the program's own (the one its installer put in place).
[[nodiscard]] std::string start_banner(std::string_view version = VEXA_VERSION);

}  // namespace vexa::service::platform_windows
