#include "src/frame_monitor/commands.h"

#include "src/contract/process_records.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/recording/recording_file.h"
#include "common/recording/recording_id.h"
#include "common/recording/recording_summary.h"
#include "common/text/generic_exe_marker.h"
#include "common/text/process_key.h"
#include "libs/json/writer.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/data_folder.h"
#include "src/app/own_data.h"
#include "src/app/process_commands.h"
#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/frame_monitor_context.h"
#include "src/frame_monitor/recording_update.h"
#include "src/frame_monitor/recordings.h"
#include "src/frame_monitor/save_recording.h"
#include "src/frame_monitor/saved_recordings.h"
#include "src/icon_cache/icon_cache.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"

namespace vexa::app::frame_monitor {
namespace {

namespace fm = ipc::frame_monitor;
constexpr std::size_t kMaxTitleCodePoints = 200;

// The context as the commands' tasks hold it: shared, so that a task never outlives what it works on.
using Context = std::shared_ptr<const FrameMonitorContext>;

// A command's one look-up: the area's context; nothing after answering the shell's text for
// `field` (the first state the command needs) when it is not registered.
Context context_or_reject(const shell::Invocation& inv, std::string_view field) {
  auto found = shell::state_arg<FrameMonitorContext>(inv, field);
  if (!found) {
    inv.reject(found.error());
    return nullptr;
  }
  return std::move(*found);
}

// True when the context holds the member; else false after answering the shell's text for
// `field`, the member's argument name.
template <class T>
bool has_or_reject(const shell::Invocation& inv, const std::shared_ptr<T>& member, std::string_view field) {
  if (member) return true;
  inv.reject(shell::missing_state_text(inv, field));
  return false;
}

icons::IconServices icon_services(const AppServices& app) {
  return icons::IconServices{app.platform.shell_icons, app.platform.com, app.platform.images};
}

// Checks the id; answers the invocation and gives nothing when it fails.
std::optional<std::string> checked_id(const shell::Invocation& inv) {
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) {
    inv.reject(id.error());
    return std::nullopt;
  }
  auto canonical = recording::validate_recording_id(*id);
  if (!canonical) {
    inv.reject(kInvalidRecordingId);
    return std::nullopt;
  }
  return std::move(*canonical);
}

void send_or_reject(const shell::Invocation& inv, ForegroundGameState& state, ipc::FrameMonitorRequest request) {
  if (state.send_frame_monitor_request(std::move(request))) return inv.reject(kServiceNotConnected);
  inv.resolve_null();
}

// The folder of a request; answers the invocation with the error when it cannot be built.
std::optional<std::string> folder_or_reject(const shell::Invocation& inv, const FrameMonitorContext& c) {
  auto folder = local_app_data_dir(*c.app->platform.known_folders);
  if (!folder) {
    inv.reject(folder.error());
    return std::nullopt;
  }
  return folder->text();
}

json::Value games_copy(std::mutex& mu, const json::Value& games) {
  std::lock_guard lock(mu);
  return games.is_object() ? games : json::Value::object();
}

// The path of the game a new recording is for; logs every miss.
std::optional<std::string> resolve_recording_exe_path(platform::Processes& processes,
                                                      const ipc::ProcessFilter& filter) {
  if (const auto* by_pid = std::get_if<ipc::filter::Pid>(&filter)) {
    auto path = query_process_image_path(processes, by_pid->pid);
    if (!path) {
      log::warn(kCommandsTarget, "Failed to get executable path for PID {}: {}", by_pid->pid,
                platform::windows_error_text(path.error()));
      return std::nullopt;
    }
    log::debug(kCommandsTarget, "Resolved executable path for PID {}: {}", by_pid->pid, *path);
    return std::move(*path);
  }
  const std::string& name = std::get<ipc::filter::Name>(filter).name;
  auto pid = find_process_ids_by_exe_name(processes, name);
  if (!pid) {
    log::warn(kCommandsTarget, "Failed to find PID for process '{}': {}", text::quote_bounded(name),
              platform::windows_error_text(pid.error()));
    return std::nullopt;
  }
  if (!*pid) {
    log::debug(kCommandsTarget, "Process '{}' not currently running, skipping path persistence",
               text::quote_bounded(name));
    return std::nullopt;
  }
  auto path = query_process_image_path(processes, **pid);
  if (!path) {
    log::warn(kCommandsTarget, "Failed to get executable path for process '{}' (PID {}): {}", text::quote_bounded(name),
              **pid, platform::windows_error_text(path.error()));
    return std::nullopt;
  }
  log::debug(kCommandsTarget, "Resolved executable path for process '{}' (PID {}): {}", name, **pid, *path);
  return std::move(*path);
}

}  // namespace

// ---- helpers -----------------------------------------------------------------------------------

std::uint64_t seconds_to_ticks(float seconds, std::uint64_t frequency) {
  const float product = seconds * static_cast<float>(frequency);
  if (!(product > 0.0f)) return 0;
  if (product >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::expected<std::string, std::string> check_recording_title(std::string_view title) {
  const std::string trimmed(text::trim_white_space(title));
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t cp = next_utf8(trimmed, i, 0xFFFD);
    if (cp < 32 || (cp >= 127 && cp <= 159) || ++code_points > kMaxTitleCodePoints)
      return std::unexpected(std::string(kInvalidTitle));
  }
  return trimmed;
}

std::optional<std::string> load_or_extract_game_icon(const store::Tree& tree, const icons::IconServices& services,
                                                     std::string_view path) {
  if (auto cached = icon_cache::load_cached_icon(tree, icon_cache::kGameIconPrefix, path)) return cached;
  auto icon = icons::extract_jumbo_icon(services, path);
  if (!icon) return std::nullopt;
  if (auto stored = icon_cache::store_cached_icon(tree, icon_cache::kGameIconPrefix, path, *icon); !stored)
    log::warn(kCommandsTarget, "Failed to cache icon: {}", stored.error());
  return icon;
}

void persist_recording_exe_path(const store::Tree& tree, std::int64_t timestamp, std::string_view path,
                                std::optional<std::string_view> recording_id) {
  auto stored = tree.insert(exe_path_key(timestamp), path);
  if (stored && recording_id) stored = tree.insert(exe_path_key(*recording_id), path);
  if (!stored) {
    log::warn(kLogTarget, "Failed to persist exe path for recording {}: {}", timestamp, stored.error().text);
    return;
  }
  log::debug(kLogTarget, "Persisted exe path for recording {}: {}", timestamp, path);
}

platform::WinResult<std::string> query_process_image_path(platform::Processes& processes, std::uint32_t pid) {
  auto handle = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return std::unexpected(handle.error());
  auto path = (*handle)->image_path();
  if (!path) return std::unexpected(path.error());
  return path->text();
}

std::expected<platform::WinPath, std::string> local_app_data_dir(shell::Shell& shell) {
  auto app = shell.try_state<AppServices>();
  if (!app) return std::unexpected(std::string(kNoLocalDir));
  return local_app_data_dir(*app->platform.known_folders);
}

std::expected<platform::WinPath, std::string> local_app_data_dir(platform::KnownFolders& known_folders) {
  auto local = known_folders.get(platform::KnownFolder::LocalAppData);
  if (!local) return std::unexpected(std::string(kNoLocalDir));
  return local->join(unscramble_str(kDesktopKey, kMakerFolderName)).join(kRecordingsFolderName);
}

// ---- game list commands ------------------------------------------------------------------------

void get_active_games_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "gameState");
  if (!c || !has_or_reject(inv, c->active_games, "gameState")) return;
  inv.resolve(games_copy(c->active_games->mu, c->active_games->games));
}

void get_available_games_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "availableGames");
  if (!c || !has_or_reject(inv, c->available_games, "availableGames")) return;
  inv.resolve(games_copy(c->available_games->mu, c->available_games->games));
}

void game_details_command(shell::Invocation inv) {
  auto executable = shell::arg<std::string>(inv, "executable");
  if (!executable) return inv.reject(executable.error());
  auto c = context_or_reject(inv, "availableGames");
  if (!c || !has_or_reject(inv, c->available_games, "availableGames")) return;
  const auto& games = c->available_games;
  json::Value entry(nullptr);
  {
    std::lock_guard lock(games->mu);
    if (games->games.is_object()) {
      auto it = games->games.find(text::normalize_path_string(*executable));
      if (it != games->games.end()) entry = *it;
    }
  }
  inv.resolve(entry);
}

void get_active_game_icon_command(shell::Invocation inv) {
  auto key = shell::arg<std::string>(inv, "gameKey");
  if (!key) return inv.reject(key.error());
  auto c = context_or_reject(inv, "tree");
  if (!c || !has_or_reject(inv, c->options, "tree")) return;
  auto db = c->options;
  auto& app = *c->app;
  const std::string exe = text::normalize_path_string(*key) + ".exe";
  (void)app.runtime->spawn_blocking(
      [inv = std::move(inv), db, exe, processes = app.platform.processes, icons = icon_services(app)] {
        auto pid = find_process_ids_by_exe_name(*processes, exe);
        if (!pid) {
          const std::string error = platform::windows_error_text(pid.error());
          log::warn(kCommandsTarget, "Failed to find PID for process '{}': {}", exe, error);
          return inv.reject("Failed to find process: " + error);
        }
        if (!*pid) {
          log::debug(kCommandsTarget, "Process '{}' not found or not running", exe);
          return inv.resolve_null();
        }
        auto path = query_process_image_path(*processes, **pid);
        if (!path) {
          const std::string error = platform::windows_error_text(path.error());
          log::warn(kCommandsTarget, "Failed to get executable path for PID {}: {}", **pid, error);
          return inv.reject("Failed to get executable path: " + error);
        }
        if (exe == "javaw.exe" && text::matches_generic_exe_marker("javaw", *path)) {
          if (auto cached = icon_cache::load_cached_icon(db->tree, icon_cache::kGameIconPrefix, kBundledMinecraftKey))
            return inv.resolve(json::Value(*cached));
          std::string icon = bundled_minecraft_icon();
          if (auto stored =
                  icon_cache::store_cached_icon(db->tree, icon_cache::kGameIconPrefix, kBundledMinecraftKey, icon);
              !stored)
            log::warn(kCommandsTarget, "Failed to cache bundled game icon: {}", stored.error());
          return inv.resolve(json::Value(std::move(icon)));
        }
        auto icon = load_or_extract_game_icon(db->tree, icons, *path);
        inv.resolve(icon ? json::Value(std::move(*icon)) : json::Value(nullptr));
      });
}

void update_recordings_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "recordings");
  if (!c || !has_or_reject(inv, c->recordings, "recordings") ||
      !has_or_reject(inv, c->available_games, "availableGames") || !has_or_reject(inv, c->options, "tree"))
    return;
  (void)c->app->runtime->spawn_blocking([inv = std::move(inv), c] {
    const RecordingSnapshotMap copy = c->recordings->copy();
    std::lock_guard lock(c->available_games->mu);
    auto sent = emit_recording_update(c->shell, copy, c->available_games->games, &c->options->tree);
    if (!sent) return inv.reject(sent.error());
    inv.resolve_null();
  });
}

// ---- recording lifecycle -----------------------------------------------------------------------

void create_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame") || !has_or_reject(inv, c->options, "tree")) return;
  auto state = c->foreground;
  auto db = c->options;
  auto filter_arg = shell::arg<json::Value>(inv, "filter");
  if (!filter_arg) return inv.reject(filter_arg.error());
  auto filter = contract::read_process_filter(*filter_arg);
  if (!filter) return inv.reject("invalid args `filter` for command `create_recording`: " + filter.error().text);
  auto duration = shell::arg<float>(inv, "duration");
  if (!duration) return inv.reject(duration.error());
  auto& app = *c->app;
  (void)app.runtime->spawn_blocking([inv = std::move(inv), state, db, filter = std::move(*filter), duration = *duration,
                                     processes = app.platform.processes, icons = icon_services(app)] {
    std::string id = recording::new_uuid_v4();
    const auto qpc = recording::qpc_now();
    std::optional<std::uint64_t> ticks;
    if (duration > 0.0f) ticks = seconds_to_ticks(duration, qpc.frequency);
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ipc::Recording record = recording::new_recording(filter, timestamp, ticks);
    if (auto path = resolve_recording_exe_path(*processes, record.process_filter)) {
      persist_recording_exe_path(db->tree, timestamp, *path, id);
      (void)load_or_extract_game_icon(db->tree, icons, *path);
    }
    if (state->send_frame_monitor_request(fm::New{id, std::move(record)})) return inv.reject(kServiceNotConnected);
    inv.resolve(json::Value(std::move(id)));
  });
}

void start_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame")) return;
  auto id = checked_id(inv);
  if (!id) return;
  auto delay = shell::arg<float>(inv, "delay");
  if (!delay) return inv.reject(delay.error());
  const auto qpc = recording::qpc_now();
  const std::uint64_t ahead = seconds_to_ticks(*delay, qpc.frequency);
  const std::uint64_t start = qpc.counter > std::numeric_limits<std::uint64_t>::max() - ahead
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : qpc.counter + ahead;
  auto folder = folder_or_reject(inv, *c);
  if (!folder) return;
  send_or_reject(inv, *c->foreground, fm::Start{std::move(*id), std::move(*folder), start});
}

void stop_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame")) return;
  auto id = checked_id(inv);
  if (!id) return;
  send_or_reject(inv, *c->foreground, fm::Stop{std::move(*id), recording::qpc_now().counter});
}

void load_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame") || !has_or_reject(inv, c->recordings, "recordings"))
    return;
  auto id = checked_id(inv);
  if (!id) return;
  auto details_only = shell::arg<bool>(inv, "detailsOnly");
  if (!details_only) return inv.reject(details_only.error());
  if (*details_only) {
    // The full recording is already here: nothing to ask for.
    auto held = c->recordings->find(*id);
    if (held && held->record.finished && !held->record.details_only) return inv.resolve_null();
  }
  auto folder = folder_or_reject(inv, *c);
  if (!folder) return;
  send_or_reject(inv, *c->foreground, fm::Load{std::move(*id), std::move(*folder), *details_only});
}

void delete_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame")) return;
  auto id = checked_id(inv);
  if (!id) return;
  auto folder = folder_or_reject(inv, *c);
  if (!folder) return;
  send_or_reject(inv, *c->foreground, fm::Delete{std::move(*folder), std::move(*id)});
}

void set_recording_title_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "foregroundGame");
  if (!c || !has_or_reject(inv, c->foreground, "foregroundGame")) return;
  auto id = checked_id(inv);
  if (!id) return;
  auto title = shell::arg<std::string>(inv, "title");
  if (!title) return inv.reject(title.error());
  auto checked = check_recording_title(*title);
  if (!checked) return inv.reject(checked.error());
  auto folder = folder_or_reject(inv, *c);
  if (!folder) return;
  send_or_reject(inv, *c->foreground, fm::Rename{std::move(*id), std::move(*folder), std::move(*checked)});
}

void list_saved_recordings_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "savedRecordings");
  if (!c || !has_or_reject(inv, c->saved_recordings, "savedRecordings")) return;
  json::Value ids = json::Value::array();
  {
    std::shared_lock lock(c->saved_recordings->mu);
    for (const auto& id : c->saved_recordings->ids) ids.push_back(id);
  }
  inv.resolve(ids);
}

void save_recording_command(shell::Invocation inv) {
  auto c = context_or_reject(inv, "recordings");
  if (!c || !has_or_reject(inv, c->recordings, "recordings")) return;
  auto recordings = c->recordings;
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) return inv.reject(id.error());
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto& app = *c->app;
  auto folder = local_app_data_dir(*app.platform.known_folders);
  if (!folder) return inv.reject(folder.error());
  OwnData own = own_data(*app.platform.known_folders, c->shell.context().identifier,
                         c->platform_state ? *c->platform_state : PlatformStateFolder{});
  (void)app.runtime->spawn_blocking([inv = std::move(inv), recordings, files = app.platform.files, own = std::move(own),
                                     folder = std::move(*folder), id = std::move(*id), path = std::move(*path)] {
    auto saved = save_recording_to_path(*files, *recordings, folder, id, path, own);
    if (!saved) return inv.reject(saved.error());
    inv.resolve_null();
  });
}

namespace {

constexpr std::array<NamedCommand, 16> kDefaultCommands = {{
    {"get_active_games", get_active_games_command},
    {"get_available_games", get_available_games_command},
    {"game_details", game_details_command},
    {"get_active_game_icon", get_active_game_icon_command},
    {"update_recordings", update_recordings_command},
    {"create_recording", create_recording_command},
    {"start_recording", start_recording_command},
    {"stop_recording", stop_recording_command},
    {"save_recording", save_recording_command},
    {"load_recording", load_recording_command},
    {"delete_recording", delete_recording_command},
    {"set_recording_title", set_recording_title_command},
    {"list_saved_recordings", list_saved_recordings_command},
    {"recording_statistics", recording_statistics_command},
    {"hardware_statistics", hardware_statistics_command},
    {"frame_chart", frame_chart_command},
}};

}  // namespace

}  // namespace vexa::app::frame_monitor

namespace vexa::app {

CommandTable frame_monitor_default_commands() { return named_command_table<frame_monitor::kDefaultCommands>(); }

}  // namespace vexa::app
