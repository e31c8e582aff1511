#pragma once
// What the host knows of the processes it started. A Windows trace names a new process's image in
// its start event; on Linux the exec event names only the pid, and a process that ends and is reaped
// before the event is read leaves nothing in /proc to read. The spawn leaves
// "<root>/spawned/<pid>" (the spawn time, the start ticks, the parent and the image), the reap adds
// its time, and a trace that finds /proc empty reads the image from there.
// On Windows an ended process stays queryable while a handle to it is open. A reap through a
// handle that stays open adds "held <exit code>", the handle's close adds "closed": in between,
// another program can still open the ended process and read its image, creation time and code.
// A process some other program started is seen by the process-event feed while it runs: what the
// feed read of it is kept in this program, so that once it has ended and waits for its starter to
// reap it (the host's form of a handle that keeps it), its image can still be answered.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::platform::host {

struct SpawnRecord {
  std::uint64_t spawned_ns = 0;  // CLOCK_MONOTONIC before the spawn
  std::int64_t start_ticks = 0;  // /proc start time, clock ticks since boot
  std::uint32_t parent_pid = 0;
  std::string image;  // the Windows path
  std::optional<std::uint64_t> reaped_ns;
  // Reaped while its starter kept the handle open, and the code it ended with.
  std::optional<std::uint32_t> held_exit_code;
};

// CLOCK_MONOTONIC in nanoseconds, the clock of the kernel's process events.
[[nodiscard]] std::uint64_t monotonic_ns();

void record_spawn(const std::filesystem::path& root, std::uint32_t pid, const SpawnRecord& record);
// `held_exit_code`: the process was reaped through a handle that stays open.
void record_reaped(const std::filesystem::path& root, std::uint32_t pid,
                   std::optional<std::uint32_t> held_exit_code = std::nullopt);
void record_handle_closed(const std::filesystem::path& root, std::uint32_t pid);

// The record of the process `pid` that ran its program at `exec_ns`: one spawned before then and not
// reaped before then (a record of an earlier process of the pid is not it).
[[nodiscard]] std::optional<SpawnRecord> find_spawn(const std::filesystem::path& root, std::uint32_t pid,
                                                    std::uint64_t exec_ns);

// The record of an ended, reaped process `pid` whose starter still runs and holds its handle.
[[nodiscard]] std::optional<SpawnRecord> find_held_ended(const std::filesystem::path& root, std::uint32_t pid);

// What this program's process-event feed read of a running process: its start ticks and image
// (a Windows path). The last kSeenStartLimit processes are kept, the oldest forgotten first.
inline constexpr std::size_t kSeenStartLimit = 4096;
void remember_seen_start(std::uint32_t pid, std::int64_t start_ticks, std::string image);
// The image remembered for the process `pid` that started at `start_ticks` (an earlier process of
// the pid is not it).
[[nodiscard]] std::optional<std::string> seen_start_image(std::uint32_t pid, std::int64_t start_ticks);

}  // namespace vexa::platform::host
