#pragma once
// The service pipe's instances and their security, and the error of the steps that identify the
// connected client and act in its name (client_identity.h).
//
// `create_service_pipe` makes one server instance of `\\.\pipe\vexa-service-pipe` (at most
// `kServicePipeInstances` of them): first-instance flag unless this process holds an instance
// already (creation fails with 5 while any instance of the name exists, in this or another process),
// byte mode, 65536-byte buffers, remote clients rejected, and the protected DACL of
// `service_pipe_sddl()`: LocalSystem and Administrators get everything; interactive users get
// 0x120083 (SYNCHRONIZE, READ_CONTROL, FILE_READ_ATTRIBUTES, FILE_WRITE_DATA, FILE_READ_DATA), so
// they can open, read and write the pipe but can neither create an instance of the name nor change
// its security. Called by the pipe server's task only; keeps no state.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "libs/platform/named_pipe.h"
#include "libs/platform/win_error.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kServicePipePath = "\\\\.\\pipe\\vexa-service-pipe";
// Interactive users: SYNCHRONIZE 0x100000 | READ_CONTROL 0x20000 | FILE_READ_ATTRIBUTES 0x80 |
// FILE_WRITE_DATA 0x2 | FILE_READ_DATA 0x1; never FILE_CREATE_PIPE_INSTANCE (0x4).
inline constexpr std::uint32_t kInteractiveUsersPipeAccess = 0x120083;
inline constexpr std::uint32_t kServicePipeBufferBytes = 65536;

// "O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x" + mask in lower-case hex without leading zeros +
// ";;;IU)".
[[nodiscard]] std::string service_pipe_sddl(std::uint32_t interactive_users_mask = kInteractiveUsersPipeAccess);

// The instances the service keeps of its pipe: the one in a connection, one of a client waiting
// to be served next and one that listens, so the desktop program can reach the service while
// other clients hold the others.
inline constexpr std::uint32_t kServicePipeInstances = 3;

// One new instance, not yet waiting for a client. `path` is the service pipe outside tests. With
// `first_instance` false the instance joins the name this process already holds (an instance of
// it is still open), which no other process can share; never drop the flag otherwise.
[[nodiscard]] platform::WinResult<std::unique_ptr<platform::PipeServer>> create_service_pipe(
    platform::NamedPipes& pipes, const asio::any_io_executor& executor, std::string_view path = kServicePipePath,
    bool first_instance = true);

// The failure to identify a pipe client or to act in its name. `error` holds the Windows error in
// its HRESULT form (a Win32 code c as 0x80070000 | c).
struct PipeSecurityError {
  enum class Kind : std::uint8_t { Impersonate, OpenToken, QueryToken, IdentificationOnly, SetToken };
  Kind kind;
  platform::WinError error{0};

  // Builds the error from the failed call's Win32 number (or HRESULT).
  [[nodiscard]] static PipeSecurityError from_call(Kind kind, platform::WinError win32);

  // "failed to impersonate client: Access is denied. (0x80070005)",
  // "client connected without allowing impersonation", ...
  [[nodiscard]] std::string text() const;
  // "Impersonate(Access is denied. (HRESULT(0x80070005)))", "IdentificationOnly".
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const PipeSecurityError&, const PipeSecurityError&) = default;
};

}  // namespace vexa::service::platform_windows
