#pragma once
// The event log channels (EvtClearLog with no session, no target file and flags 0): clearing one
// channel, named by its path ("Application", "System"), empties it. A channel that does not exist
// is 15007 (ERROR_EVT_CHANNEL_NOT_FOUND); a caller without the right to clear it gets 5.
// Thread-safe.

#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kEvtChannelNotFound = 15007;

class EventLog {
 public:
  virtual ~EventLog() = default;
  [[nodiscard]] virtual WinResult<void> clear_log(std::string_view channel_path) = 0;
};

}  // namespace vexa::platform
