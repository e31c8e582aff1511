#pragma once
// `overlay_connection_manager`: the server of "\\.\pipe\vexa-overlay-pipe". It owns the pipe
// instances, accepts one overlay connection at a time, lets a newer connection replace an older
// one (the older connection's token is cancelled and its task awaited), and moves the overlay
// channels from one connection task to the next, so at most one overlay actor reads overlay
// messages at any time.
//
// Only the overlay program of this installation is served: a client must run as the same user as
// the desktop program, from "vexa_overlay.exe" in the desktop program's own folder; any other is
// closed with WARN "refusing overlay client pid={}" and the server keeps listening. The first
// instance is created with the first-instance flag, so a name squatted by another process makes
// the server fail instead of serving beside it.
//
// One task; each accepted connection runs in a task of its own (overlay_session.h).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/platform/named_pipe.h"
#include "libs/platform/processes.h"
#include "libs/runtime/cancellation.h"
#include "src/overlay/overlay_session.h"

namespace vexa::app {

inline constexpr std::string_view kOverlayPipeName = "\\\\.\\pipe\\vexa-overlay-pipe";
inline constexpr std::string_view kOverlayExecutableName = "vexa_overlay.exe";
inline constexpr std::uint32_t kOverlayPipeMaxInstances = 255;

struct OverlayServerInputs {
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::Processes> processes;
  std::string pipe_name = std::string(kOverlayPipeName);
  runtime::CancellationToken app_token;
  // The connection's initial item entries (stored items with their current values where known).
  std::function<std::vector<overlay::OverlayItemEntry>()> prepare_entries;
  // Called for every accepted connection (the live-boost values are sent afresh).
  std::function<void()> on_connection;
  OverlayConnectionInputs connection;
  // Marked while a connection is served; null: not kept.
  std::shared_ptr<OverlayLink> link;
};

// Whether `pid` runs `folder`\vexa_overlay.exe as the same user as this process.
[[nodiscard]] bool is_own_overlay_program(platform::Processes& processes, std::uint32_t pid);

// Success when the application token was cancelled; the first pipe failure otherwise. The
// sidecar token is cancelled when the server ends, whichever way.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> overlay_connection_manager(
    OverlayChannels initial, runtime::CancellationToken sidecar_token, OverlayServerInputs in);

}  // namespace vexa::app
