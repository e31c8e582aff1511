#pragma once
// `run_overlay_connection`: one accepted overlay connection, from the raw pipe instance to the end
// of its overlay actor. The set-up (raw X25519 public keys both ways, the server writing first;
// the desktop program sends with "sr-key"/"sr-iv" and receives with "ss-key"/"ss-iv"; then one
// enciphered handshake envelope each way, the overlay's within 5 s of the desktop's being flushed)
// races the connection token, which wins at once. Then the overlay actor runs until it ends, or
// until 300 ms after the token was cancelled, when an unresponsive overlay is dropped with its
// pipe. The overlay channels always go back to the caller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_types.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/cancellation.h"
#include "src/overlay/overlay_actor.h"

namespace vexa::app {

inline constexpr std::chrono::milliseconds kOverlayHandshakeDeadline{5000};
inline constexpr std::chrono::milliseconds kOverlayStopGrace{300};
inline constexpr std::chrono::milliseconds kOverlayCommandDeadline{2000};

// Whether an overlay program is being served, and how long a command waits for room in the
// overlay message queue. Managed by the shell; the pipe server marks each accepted connection
// from its acceptance to the end of its task (a newer connection takes over at once), the
// commands and the sidecar read it. Any thread.
class OverlayLink {
 public:
  explicit OverlayLink(std::chrono::milliseconds command_deadline = kOverlayCommandDeadline)
      : command_deadline_(command_deadline) {}
  // A connection was accepted: its number for `end`.
  std::uint64_t begin() {
    std::lock_guard lock(mu_);
    current_ = ++last_;
    return current_;
  }
  // The connection `number` ended; a newer one stays marked.
  void end(std::uint64_t number) {
    std::lock_guard lock(mu_);
    if (current_ == number) current_ = 0;
  }
  [[nodiscard]] bool connected() const {
    std::lock_guard lock(mu_);
    return current_ != 0;
  }
  [[nodiscard]] std::chrono::milliseconds command_deadline() const { return command_deadline_; }

 private:
  mutable std::mutex mu_;
  std::uint64_t last_ = 0;
  std::uint64_t current_ = 0;
  std::chrono::milliseconds command_deadline_;
};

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
