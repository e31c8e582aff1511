#pragma once
// The restart this machine's Windows would hold after `shutdown.exe /r /t N`: kept in
// "<root>/machine/pending_shutdown" as "<kind> <delay seconds> <due, Unix seconds>", so that the
// stand-in tool, the programs and tests share it. With the product installed the stand-in also
// carries it out when it falls due (machine_restart.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::platform::host {

struct PendingShutdown {
  std::string kind;  // "restart" or "shutdown"
  std::uint32_t delay_seconds = 0;
  std::int64_t due_unix_seconds = 0;
  friend bool operator==(const PendingShutdown&, const PendingShutdown&) = default;
};

[[nodiscard]] std::optional<PendingShutdown> read_pending_shutdown(const std::filesystem::path& root);
// False when the state cannot be written.
[[nodiscard]] bool write_pending_shutdown(const std::filesystem::path& root, const PendingShutdown& pending);
// True when one was pending.
bool clear_pending_shutdown(const std::filesystem::path& root);
// Takes `pending` away to carry it out: true for exactly one caller, and only while it is the one
// pending (a restart scheduled anew in its place stays).
[[nodiscard]] bool take_pending_shutdown(const std::filesystem::path& root, const PendingShutdown& pending);

}  // namespace vexa::platform::host
