#pragma once
// `run_overlay_connection`: one accepted overlay connection, from the raw pipe instance to the end
// of its overlay actor. The set-up (raw X25519 public keys both ways, the server writing first;
// the desktop program sends with "sr-key"/"sr-iv" and receives with "ss-key"/"ss-iv"; then one
// enciphered handshake envelope each way, the overlay's within 5 s of the desktop's being flushed)
// races the connection token, which wins at once. Then the overlay actor runs until it ends, or
// until 300 ms after the token was cancelled, when an unresponsive overlay is dropped with its
// pipe. The overlay channels always go back to the caller.

#include <chrono>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_types.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/cancellation.h"
#include "src/overlay/overlay_actor.h"

namespace vexa::app {

inline constexpr std::chrono::milliseconds kOverlayHandshakeDeadline{5000};
inline constexpr std::chrono::milliseconds kOverlayStopGrace{300};

struct OverlayConnectionInputs {
  OverlayActorInputs actor;
  std::chrono::milliseconds handshake_deadline = kOverlayHandshakeDeadline;
  std::chrono::milliseconds stop_grace = kOverlayStopGrace;
};

[[nodiscard]] asio::awaitable<OverlayChannels> run_overlay_connection(std::shared_ptr<platform::PipeStream> pipe,
                                                                      OverlayChannels channels,
                                                                      runtime::CancellationToken token,
                                                                      std::vector<overlay::OverlayItemEntry> entries,
                                                                      OverlayConnectionInputs in);

}  // namespace vexa::app
