#include "service/vexa-service/src/platform/windows/service_entry.h"

#include <cstdio>

#include <fmt/core.h>

#include "libs/platform/com.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"

namespace vexa::service::platform_windows {
namespace {

// Opens the service log under ProgramData; without ProgramData the service runs with no log.
// A start without a log says why on standard error, which the service control manager keeps in
// its record of the service (as the log writer does when the file itself cannot be opened).
void start_service_log(const vexa::platform::Platform& platform, std::vector<log::TargetFilter> filters,
                       std::string_view program_version) {
  const auto no_log = [](vexa::platform::WinError error) {
    const auto report =
        fmt::format("Error writing log: ProgramData is unavailable: {}\n", vexa::platform::windows_error_text(error));
    std::fwrite(report.data(), 1, report.size(), stderr);
  };
  auto program_data = platform.known_folders->get(vexa::platform::KnownFolder::ProgramData);
  if (!program_data) return no_log(program_data.error());
  auto log_path = platform.files->native_path(program_data->join(kServiceLogRelativePath));
  if (!log_path) return no_log(log_path.error());
  log::Config config;
  config.file = *log_path;
  config.max_level = log::Level::Info;
  config.filters = std::move(filters);
  log::init(std::move(config));
  install_panic_hook();
  log::warn(kPlatformLogTarget, "{}", start_banner(program_version));
}

}  // namespace

std::u16string build_service_name() { return u"VEXAService"; }

std::string service_name_text() {
  std::string name;
  for (const char16_t unit : build_service_name()) name.push_back(static_cast<char>(unit));  // ASCII name
  return name;
}

std::string DispatcherError::debug_text() const {
  if (kind == Kind::ComInitialize)
    return fmt::format("ComInitialize({})", vexa::platform::hresult_debug_text(error.code));
  return fmt::format("Dispatcher(Os {{ code: {}, message: \"{}\" }})", error.code,
                     vexa::platform::message_text(error.code));
}

std::string start_banner(std::string_view version) {
  return fmt::format("VEXA Service starting - version: {}, profile: {}", version, VEXA_BUILD_PROFILE);
}

std::expected<void, DispatcherError> run_service_dispatcher(const vexa::platform::Platform& platform,
                                                            ServiceMainFn service_main,
                                                            std::vector<log::TargetFilter> log_filters,
                                                            std::string_view program_version) {
  start_service_log(platform, std::move(log_filters), program_version);

  if (auto com = platform.com->initialize(vexa::platform::ComApartment::ApartmentThreaded); !com) {
    log::error(kPlatformLogTarget, "CoInitializeEx failed with {}",
               vexa::platform::hresult_debug_text(com.error().code));
    return std::unexpected(DispatcherError{DispatcherError::Kind::ComInitialize, com.error()});
  }

  auto dispatched = platform.service_dispatcher->run_service_dispatcher(
      service_name_text(), [main = std::move(service_main)](std::vector<std::string> args) { main(std::move(args)); });
  if (!dispatched) return std::unexpected(DispatcherError{DispatcherError::Kind::Dispatcher, dispatched.error()});
  return {};
}

}  // namespace vexa::service::platform_windows
