#pragma once
// The frame monitor's front-end commands. Requests to the service go through
// `ForegroundGameState` and never wait for its answer: results arrive as `recording_update`.
// Work that touches processes, icons, files or whole recordings runs on the blocking pool; the
// map locks are held only to find or copy. Log target "VEXA::frame_monitor::commands".
//
// Shared state by argument name: `gameState` ActiveGameState, `availableGames`
// AvailableGamesState, `recordings` RecordingsMap, `foregroundGame` ForegroundGameState,
// `savedRecordings` SavedRecordings, `tree` the option database; each command takes them from
// the area's `FrameMonitorContext` (src/frame_monitor/frame_monitor_context.h) at its entry.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/recording.h"
#include "libs/json/value.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/store.h"
#include "libs/shell/invocation.h"
#include "src/icons/windows/icon_extraction.h"

namespace vexa::app::frame_monitor {

inline constexpr std::string_view kCommandsTarget = "VEXA::frame_monitor::commands";
inline constexpr std::string_view kBundledMinecraftKey = "bundled:minecraft";

// Command texts.
inline constexpr std::string_view kInvalidRecordingId = "invalid recording id";
inline constexpr std::string_view kServiceNotConnected = "service not connected";
inline constexpr std::string_view kNoLocalDir = "failed to get local dir";
inline constexpr std::string_view kInvalidTitle = "invalid_title";
inline constexpr std::string_view kStatisticsNotFound = "statistics: recording not found";
inline constexpr std::string_view kStatisticsTaskFailed = "statistics: task failed";
inline constexpr std::string_view kDetailsNotFound = "details: recording not found";

// Duration or delay seconds times the counter frequency in single precision, saturating (a
// negative or NaN product gives 0).
[[nodiscard]] std::uint64_t seconds_to_ticks(float seconds, std::uint64_t frequency);
// The trimmed title, or "invalid_title" (a C0 or C1 control character, or over 200 code points).
[[nodiscard]] std::expected<std::string, std::string> check_recording_title(std::string_view title);

// The icon of an executable: from the "game_icon:" cache, else extracted (blocking) and cached.
[[nodiscard]] std::optional<std::string> load_or_extract_game_icon(const store::Tree& tree,
                                                                   const icons::IconServices& services,
                                                                   std::string_view path);
// The launcher's built-in icon as a WebP data URL.
[[nodiscard]] std::string bundled_minecraft_icon();
// Stores the recorded game's path under "pid_exe_path:" + timestamp (and + the recording id when
// given, which the payload reads first); failures are logged only.
void persist_recording_exe_path(const store::Tree& tree, std::int64_t timestamp, std::string_view path,
                                std::optional<std::string_view> recording_id = std::nullopt);
// The image path of a process, in Win32 form.
[[nodiscard]] platform::WinResult<std::string> query_process_image_path(platform::Processes& processes,
                                                                        std::uint32_t pid);
// <LocalAppData>\VexaDigital\FrameMonitor, or "failed to get local dir".
[[nodiscard]] std::expected<platform::WinPath, std::string> local_app_data_dir(platform::KnownFolders& known_folders);
// The same for the program's registered services (the pipe client's way in): "failed to get local
// dir" without them.
[[nodiscard]] std::expected<platform::WinPath, std::string> local_app_data_dir(shell::Shell& shell);

void get_active_games_command(shell::Invocation inv);
void get_available_games_command(shell::Invocation inv);
void get_active_game_icon_command(shell::Invocation inv);
void update_recordings_command(shell::Invocation inv);
void game_details_command(shell::Invocation inv);
void create_recording_command(shell::Invocation inv);
void start_recording_command(shell::Invocation inv);
void stop_recording_command(shell::Invocation inv);
void load_recording_command(shell::Invocation inv);
void delete_recording_command(shell::Invocation inv);
void set_recording_title_command(shell::Invocation inv);
void list_saved_recordings_command(shell::Invocation inv);
void save_recording_command(shell::Invocation inv);
void recording_statistics_command(shell::Invocation inv);
void hardware_statistics_command(shell::Invocation inv);
void frame_chart_command(shell::Invocation inv);

}  // namespace vexa::app::frame_monitor
