#include "service/vexa-service/src/platform/windows/pipe_security.h"

#include <fmt/core.h>

namespace vexa::service::platform_windows {

std::string service_pipe_sddl(std::uint32_t interactive_users_mask) {
  return fmt::format("O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x{:x};;;IU)", interactive_users_mask);
}

platform::WinResult<std::unique_ptr<platform::PipeServer>> create_service_pipe(platform::NamedPipes& pipes,
                                                                               const asio::any_io_executor& executor,
                                                                               std::string_view path,
                                                                               bool first_instance) {
  platform::PipeCreateOptions options;
  options.sddl = service_pipe_sddl();
  options.first_instance = first_instance;
  options.max_instances = kServicePipeInstances;
  options.buffer_size = kServicePipeBufferBytes;
  // Byte mode and the refusal of remote clients are properties of every instance the platform
  // layer makes; pipes on this machine are local by construction.
  return pipes.create(executor, path, options);
}

PipeSecurityError PipeSecurityError::from_call(Kind kind, platform::WinError win32) {
  return PipeSecurityError{kind, platform::WinError{platform::hresult_from_win32(win32.code)}};
}

namespace {
std::string_view variant_name(PipeSecurityError::Kind kind) {
  switch (kind) {
    case PipeSecurityError::Kind::Impersonate: return "Impersonate";
    case PipeSecurityError::Kind::OpenToken: return "OpenToken";
    case PipeSecurityError::Kind::QueryToken: return "QueryToken";
    case PipeSecurityError::Kind::IdentificationOnly: return "IdentificationOnly";
    case PipeSecurityError::Kind::SetToken: return "SetToken";
  }
  return "Unknown";
}
}  // namespace

std::string PipeSecurityError::text() const {
  const std::string windows = platform::windows_error_text(error);
  switch (kind) {
    case Kind::Impersonate: return "failed to impersonate client: " + windows;
    case Kind::OpenToken: return "failed to open client token: " + windows;
    case Kind::QueryToken: return "failed to query client token: " + windows;
    case Kind::IdentificationOnly: return "client connected without allowing impersonation";
    case Kind::SetToken: return "failed to act as client: " + windows;
  }
  return "unknown pipe security error";
}

std::string PipeSecurityError::debug_text() const {
  if (kind == Kind::IdentificationOnly) return std::string(variant_name(kind));
  return fmt::format("{}({})", variant_name(kind), platform::windows_error_debug_text(error));
}

}  // namespace vexa::service::platform_windows
