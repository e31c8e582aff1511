#pragma once
// The diagnostics archive: one zstd frame (level 22, no dictionary) holding a list of entries in
// the binary record codec (varints):
//   count (9 or 10), then per entry one variant-index byte and its fields:
//     0 File     {contents: length + bytes, name: length + UTF-8}
//     1 Artifact {bytes: length + bytes, kind: varint}
//   in this order: "app_log.txt", "update_check.txt", "service_log.txt", "sensor_worker_log.txt",
//   "overlay_log.txt", Artifact kind 0 (the sensor worker's raw sensor dump), "system.json",
//   "options.json", "processes.json", and Artifact kind 1 (the sensor worker's hardware report)
//   when it could be read.
// The archive goes to support, so it holds no secret and no other account's data: each log passes
// the shared log redaction, and another account's profile folder ("C:\Users\<name>", any drive,
// slash or case; not the current user, "Public" or "Default") has its name replaced by
// "[REDACTED]" in the logs and makes a process's `executable_path` null.
//
// The export reads what other programs write and changes nothing but its output file. It runs as
// a task on the program's runtime; file reads go to the blocking pool one after another.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "common/ipc/game_reports.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "libs/shell/shell.h"

namespace vexa::app {
struct OptionDatabase;
struct LastSystemSnapshot;
struct ServiceRequestSender;
struct ProcessSnapshotState;
}  // namespace vexa::app

namespace vexa::app::debug_export {

inline constexpr std::string_view kDebugExportTarget = "VEXA::debug_export";
inline constexpr std::size_t kMaxLogBytes = 8u * 1024u * 1024u;
inline constexpr int kArchiveCompressionLevel = 22;
inline constexpr std::string_view kHardwareReportRelativePath = "VEXA/hardware.xml";

struct FileEntry {
  std::span<const std::uint8_t> contents;
  std::string_view name;
};
struct ArtifactEntry {
  std::span<const std::uint8_t> bytes;
  std::uint64_t kind = 0;
};
// Borrows the buffers the export gathered.
using DebugEntry = std::variant<FileEntry, ArtifactEntry>;

// The payload, in a buffer reserved once at its exact size.
[[nodiscard]] std::vector<std::uint8_t> encode_debug_entries(std::span<const DebugEntry> entries);
[[nodiscard]] std::size_t encoded_size(std::span<const DebugEntry> entries);
// One zstd frame at level 22.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> compress_archive(
    std::span<const std::uint8_t> payload);

// The log text rule: the whole file up to 8,388,608 bytes; past that, the tail from the first line
// start at or after the cut point (8,388,608 bytes before the end, moved to a character
// boundary), empty when no line starts there. Bytes that are not UTF-8 give an empty text.
[[nodiscard]] std::string log_tail(std::string_view bytes);
// The profile folder rule above; `current_user` is compared ignoring ASCII case.
[[nodiscard]] std::string redact_other_profiles(std::string_view text, std::string_view current_user);
// True when `path` lies in the profile folder of an account other than `current_user`.
[[nodiscard]] bool is_other_profile_path(std::string_view path, std::string_view current_user);

// "[]" when empty; members name, pid, working_set_bytes, executable_path, average_cpu_percent.
[[nodiscard]] std::string processes_json(const std::vector<ipc::ProcessSnapshotEntry>& processes,
                                         std::string_view current_user);

struct DebugExportSources {
  std::shared_ptr<OptionDatabase> tree;
  std::shared_ptr<LastSystemSnapshot> system_state;
  std::shared_ptr<ServiceRequestSender> message_sender;  // optional
  std::shared_ptr<ProcessSnapshotState> process_state;   // optional
};

// With a target path: writes the archive there (nothing returned); without: the archive's bytes.
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, std::string>>
export_debug_archive(shell::Shell& shell, std::optional<platform::WinPath> target, DebugExportSources sources);

// The same with an explicit hardware report path (none: no hardware entry).
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, std::string>> write_debug_export(
    shell::Shell& shell, std::optional<platform::WinPath> target, DebugExportSources sources,
    std::optional<platform::WinPath> hardware_report);

}  // namespace vexa::app::debug_export
