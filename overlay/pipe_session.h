#pragma once
// `pipe_handler`: the overlay program's one session with the desktop program. It opens the
// overlay pipe as the client (retrying 10 ms doubling to 100 ms while the pipe is absent or
// busy, for at most 5 s), accepts only a server that is the desktop program of its own folder
// and user, exchanges raw X25519 keys and enciphered handshake envelopes, then runs one loop over
// the desktop program's frames, the hotkey id queue and a 1 s heartbeat, and finally tears down
// every overlay window thread the session started.
//
// Frames to the desktop program are raw 4-byte little-endian i32 payloads in the clear: -1 for
// the heartbeat, else a pressed hotkey's id (69 stays local: it toggles the statistics overlay);
// and the 16-byte `HotkeyReport` of each registration the hotkey window made.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/window_system.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_visibility.h"

namespace vexa::overlay_program {

inline constexpr std::string_view kDefaultPipeName = "\\\\.\\pipe\\vexa-overlay-pipe";
inline constexpr std::chrono::milliseconds kFirstRetryDelay{10};
inline constexpr std::chrono::milliseconds kRetryDelayCap{100};
inline constexpr std::chrono::milliseconds kOpenDeadline{5000};
inline constexpr std::chrono::milliseconds kHandshakeWait{5000};
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{1000};

struct SessionDurations {
  std::chrono::milliseconds first_retry = kFirstRetryDelay;
  std::chrono::milliseconds retry_cap = kRetryDelayCap;
  std::chrono::milliseconds open_deadline = kOpenDeadline;
  std::chrono::milliseconds handshake = kHandshakeWait;
  std::chrono::milliseconds heartbeat = kHeartbeatPeriod;
};

struct PipeSessionInputs {
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<platform::Drawing> drawing;  // what the statistics window paints with
  // Whether the process that created the pipe instance may command this program.
  std::function<bool(std::uint32_t server_pid)> accept_server;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  SessionDurations durations;
  WindowThreadWaits waits;
  ControllerTiming controller;
  // The hotkey window's registration outcomes, relayed to the desktop program (none: no reports).
  std::optional<runtime::Receiver<overlay::HotkeyReport>> hotkey_reports;
};

// Success after a session that reached its loop (whatever ended it), once the teardown is done;
// the error text when the pipe could not be opened, the server was refused, or the key exchange
// or handshake failed.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> pipe_handler(std::string pipe_name,
                                                                             platform::Hwnd hotkey_window,
                                                                             runtime::Receiver<std::int32_t> hotkey_ids,
                                                                             PipeSessionInputs in);

}  // namespace vexa::overlay_program
