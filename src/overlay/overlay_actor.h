#pragma once
// `overlay_actor`: the desktop program's side of one live overlay connection. It puts the
// statistics overlay into its initial state, hands over the items, keeps the overlay program's
// global hotkeys equal to the wanted set (re-resolved against the foreground window's keyboard
// layout every 500 ms and whenever `registered_hotkeys` changes), records the overlay program's
// report of each registration in `HotkeyReports` (emptied when the actor starts and ends),
// forwards every queued `OverlayMessage`, turns hotkey presses into actions, and ends with `Quit`.
//
// One task. It owns the transport and lends the `OverlayChannels` for its lifetime; a frame reader
// task of its own reads the pipe (so that a loop turn lost to another branch never cuts a frame),
// and every send goes through `send_to_overlay` from the actor's task, in order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/window_manager.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/store.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "src/overlay/external_overlays.h"
#include "src/overlay/overlay_hotkeys.h"
#include "src/overlay/overlay_transport.h"

namespace vexa::app {

inline constexpr std::int32_t kStatisticsHotkeyId = 69;
inline constexpr std::int32_t kPipClickThroughHotkeyId = 48101;
inline constexpr std::string_view kDefaultPipClickThroughKeybind = "Ctrl+Shift+F8";
inline constexpr std::chrono::milliseconds kHotkeyResolveInterval{500};

// The reading end of the program's overlay message queue and the `registered_hotkeys` watch;
// lent to one actor at a time.
struct OverlayChannels {
  runtime::Receiver<overlay::OverlayMessage> messages;
  runtime::WatchReceiver<HotkeyMap> hotkeys;
};

struct OverlayActorInputs {
  std::optional<store::Tree> options;  // the option store tree (always set)
  std::shared_ptr<ExternalOverlayRegistryState> registry;
  std::shared_ptr<ExternalOverlayHost> host;  // null: no external overlays, 48101 ignored
  std::shared_ptr<platform::WindowManager> windows;
  // Emits the front-end event "hotkey-<id>" to every window.
  std::function<std::expected<void, std::string>(std::int32_t id)> emit_hotkey;
  // Where the overlay program's registration reports go (null: they are dropped).
  std::shared_ptr<HotkeyReports> reports;
  runtime::CancellationToken app_token;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::chrono::milliseconds resolve_interval = kHotkeyResolveInterval;
};

// `InitializeStatistics` from the stored options and their defaults.
[[nodiscard]] overlay::message::InitializeStatistics initial_statistics_message(const store::Tree& options);

// Sends `UnsetHotKey` for what went or changed, then `SetHotKey` for what came or changed (each
// in ascending id order), and makes `registered` the new map; stops at the first send error.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> sync_overlay_hotkeys(OverlayTransport& transport,
                                                                                     ResolvedHotkeyMap& registered,
                                                                                     const ResolvedHotkeyMap& wanted);

// Success when the loop ended and `Quit` went out, or found that the overlay had closed its end
// (it has ended already); the error of a failed start, hotkey sync or external-overlay toggle (no
// `Quit` then), or of the final `Quit`.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> overlay_actor(
    OverlayTransport& transport, OverlayChannels& channels, runtime::CancellationToken stop,
    std::vector<overlay::OverlayItemEntry> entries, OverlayActorInputs in);

}  // namespace vexa::app
