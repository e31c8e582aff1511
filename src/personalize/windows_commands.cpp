/*
 * Answers the Windows customization commands: reading the current settings, writing one or many,
 * changing displays, listing startup items and forwarding picture-in-picture calls. The router
 * finds a name in kCommands, fetches the shared PersonalizeContext and hands both to a start
 * function, which usually spawns a coroutine on the runtime. A task decodes its arguments before
 * it acts, then resolves or rejects the invocation. Writes collect the notifications their keys
 * call for; these are broadcast from a blocking job, and an Explorer restart follows where a key
 * demands it. Every restart command shares one schedule, so delayed and immediate restarts know of
 * each other.
 */
#include "src/personalize/windows_commands.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "libs/json/writer.h"
#include "libs/platform/shell_settings.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unscramble.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/data_folder.h"
#include "src/app/not_available.h"
#include "src/app/process_flags.h"
#include "src/contract/personalize_records.h"
#include "src/installed_apps/filters.h"
#include "src/personalize/choice_settings.h"
#include "src/personalize/display.h"
#include "src/personalize/display_confirm.h"
#include "src/personalize/display_list.h"
#include "src/personalize/explorer_restart.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/notifications.h"
#include "src/personalize/personalize_context.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/personalize/policy_settings.h"
#include "src/personalize/power_settings.h"
#include "src/personalize/startup/startup_commands.h"
#include "src/personalize/status_readers.h"
#include "src/state/shared_state.h"

namespace vexa::app::personalize {
namespace {

// HKLM key and value of the Windows build (44 and 18 characters).
inline constexpr auto kBuildKey = scramble(kDesktopKey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
inline constexpr auto kBuildValue = scramble(kDesktopKey, "CurrentBuildNumber");

// The pages that may be opened. A URI is compared whole and by exact case, so a new page needs its
// full text here and the array size raised.
constexpr std::array<std::string_view, 11> kSettingsPages = {"ms-settings:personalization-start",
                                                             "ms-settings:taskbar",
                                                             "ms-settings:colors",
                                                             "ms-settings:themes",
                                                             "ms-settings:multitasking",
                                                             "ms-settings:lockscreen",
                                                             "ms-settings:notifications",
                                                             "ms-settings:clipboard",
                                                             "ms-settings:display",
                                                             "ms-settings:privacy",
                                                             "ms-settings:powersleep"};

// The group's tasks hold its context by reference, as they held the shell before: the shell's state
// keeps it for the shell's life. A task that shared it would share the program's runtime too, and
// could end that runtime on one of the runtime's own threads.

PersonalizeDurations durations(const PersonalizeContext& c) {
  // Falls back to default durations when the context carries none, so callers need no null check.
  return c.durations ? *c.durations : PersonalizeDurations{};
}

// Turns a record into JSON text with the writer function made for its type. The commands that use
// it send this text as it is, which keeps the member order the writer chose.
template <class Record>
std::string render(const Record& record, void (*write)(json::Writer&, const Record&)) {
  json::Writer w;
  write(w, record);
  return w.text();
}

// ---- status ------------------------------------------------------------------------------------

std::uint32_t read_windows_build(platform::Registry& registry) {
  const std::string key = unscramble_str(kDesktopKey, kBuildKey);
  const std::string value = unscramble_str(kDesktopKey, kBuildValue);
  // There are three outcomes to tell apart: the read failed, the value is absent, or there is
  // text. Each of the first two sets its own reason for the log line at the end.
  auto text = optimizer::read_string_value_if_present(registry, hive_key(Hive::LocalMachine), key, value);
  std::string failure;
  if (!text) {
    failure = text.error().text();
  } else if (!*text) {
    failure = value + " is missing";
  } else {
    std::string_view digits = **text;
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
    // One leading plus sign is accepted after trimming, so " +22631 " gives 22631. A plus alone
    // leaves no digits and is refused by the next check.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // The sum is wider than the result so that overflow can be seen. It is checked after each
    // digit, so it is at most 4294967295 before the next one, and ten times that plus 9 still fits
    // in 64 bits.
    std::uint64_t number = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      // For "226" the number goes 2, 22, 226.
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      if (number > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
    }
    if (ok) return static_cast<std::uint32_t>(number);
    failure = fmt::format("invalid digit found in string \"{}\"", **text);
  }
  // An unreadable build is not fatal: the status still goes out, with 0 standing for unknown.
  log::warn(kWindowsTarget, "Windows build number unavailable: {}", failure);
  return 0;
}

// A failed listing becomes an error code inside the record, so one display problem does not cost
// the caller the rest of the status.
contract::Monitors read_monitors(const platform::Platform& p) {
  contract::Monitors out;
  auto displays = list_active_monitors(p);
  if (!displays) {
    out.error = log_customize_error(CustomizeError(displays.error()));
    return out;
  }
  out.monitors = std::move(*displays);
  return out;
}

// Reads every group in turn on the calling thread. No reader returns an error here; groups that
// can fail carry it in their own record.
contract::WindowsCustomizeStatus read_status(const platform::Platform& p) {
  contract::WindowsCustomizeStatus s;
  s.windows_build = read_windows_build(*p.registry);
  // The cursor remembers the place in the list of wanted families. Each call yields the next name,
  // and an empty result ends the loop.
  installed_apps::PackageFamilyCursor cursor{installed_apps::personalization_package_families(), 0};
  while (auto name = installed_apps::list_package_families(*p.registry, cursor)) s.installed_packages.push_back(*name);
  s.start = read_start_settings(p);
  s.taskbar = read_taskbar_settings(p);
  s.explorer = read_explorer_settings(p);
  s.look = read_look_settings(p);
  s.desktop = read_desktop_settings(p);
  s.monitors = read_monitors(p);
  s.display = read_display_settings(p);
  s.multitasking = read_multitasking_settings(p);
  s.lock_screen = read_lock_screen_settings(p);
  s.suggestions = read_suggestions_settings(p);
  s.privacy = read_privacy_settings(p);
  s.system = read_system_settings(p);
  s.power = read_power_settings(p);
  return s;
}

// Fills just the groups that were asked for and leaves the other members unset. Reading needs no
// particular order, because each group has its own member in the result.
contract::WindowsCustomizeSections read_sections(const platform::Platform& p,
                                                 const std::vector<contract::WindowsCustomizeSection>& wanted) {
  using S = contract::WindowsCustomizeSection;
  contract::WindowsCustomizeSections out;
  std::set<S> done;
  for (S section : wanted) {
    // insert reports false for a section already seen, so {power, start, power} reads the power
    // settings once.
    if (!done.insert(section).second) continue;
    switch (section) {
      case S::Start: out.start = read_start_settings(p); break;
      case S::Taskbar: out.taskbar = read_taskbar_settings(p); break;
      case S::Explorer: out.explorer = read_explorer_settings(p); break;
      case S::Look: out.look = read_look_settings(p); break;
      case S::Desktop: out.desktop = read_desktop_settings(p); break;
      case S::Display: out.display = read_display_settings(p); break;
      case S::Monitors: out.monitors = read_monitors(p); break;
      case S::Multitasking: out.multitasking = read_multitasking_settings(p); break;
      case S::LockScreen: out.lock_screen = read_lock_screen_settings(p); break;
      case S::Suggestions: out.suggestions = read_suggestions_settings(p); break;
      case S::Privacy: out.privacy = read_privacy_settings(p); break;
      case S::System: out.system = read_system_settings(p); break;
      case S::Power: out.power = read_power_settings(p); break;
    }
  }
  return out;
}

// Builds a status that describes the defaults instead of the current state. Fields not named here
// keep the record's own initial values. A new setting whose default is on, or is not zero, has to
// be added here as well as in its reader.
contract::WindowsCustomizeStatus read_defaults(const platform::Platform& p) {
  contract::WindowsCustomizeStatus s;
  auto& st = s.start;
  st.recently_added_apps = st.recommended_files = st.tips_recommendations = st.account_notifications = true;
  st.recommended_section = st.phone_link = st.show_pinned_section = st.show_recent_section = true;
  st.show_all_apps_section = true;
  auto& t = s.taskbar;
  t.search_mode = 2;
  t.task_view = t.widgets = t.copilot = t.chat = t.badges = t.search_highlights = t.flashing = true;
  t.show_desktop_corner = t.share_any_window = t.resume = true;
  t.taskbar_size = 1;
  t.location = 3;
  t.smaller_icons = 2;
  auto& e = s.explorer;
  e.show_home = e.show_gallery = e.sync_provider_ads = e.shortcut_suffix = e.show_thumbnails = true;
  e.folder_type_discovery = true;
  s.look.transparency = s.look.window_animations = true;
  s.desktop.recycle_bin = s.desktop.show_desktop_icons = true;
  s.display.remember_window_locations = s.display.minimize_on_disconnect = s.display.ease_cursor_movement = true;
  // The same fallback that read_display_settings gives for an empty registry.
  s.display.night_light_strength = 47;
  auto& m = s.multitasking;
  m.snap_windows = m.snap_layouts_flyout = m.snap_layouts_at_top = m.snap_assist = m.joint_resize = true;
  m.alt_tab_mode = 2;
  s.lock_screen.fun_facts = s.lock_screen.spotlight = true;
  auto& g = s.suggestions;
  g.suggested_content_in_settings = g.web_search_suggestions = g.settings_home = g.desktop_spotlight = true;
  g.welcome_experience = true;
  s.privacy.location_services = s.privacy.recall = true;
  s.system.auto_play = true;
  // The power defaults are read through the platform, unlike the fixed values above.
  s.power = read_power_defaults(p);
  return s;
}

// ---- writes ------------------------------------------------------------------------------------

struct CustomizeChange {
  // Selects which payload counts: enabled when true, value when false. The other one keeps its
  // initial value and must not be read.
  bool is_bool = true;
  std::string key;
  bool enabled = false;
  std::int32_t value = 0;
};

// Decodes the whole list before anything is written, so one malformed entry refuses the batch and
// leaves the system untouched. A key that is well formed but unknown passes here and fails later,
// as an entry of its own.
std::expected<std::vector<CustomizeChange>, std::string> decode_changes(const shell::Invocation& inv) {
  auto raw = shell::arg<json::Value>(inv, "changes");
  if (!raw) return std::unexpected(raw.error());
  // Puts the argument and command names in front of each reason, so all refusals below share one
  // form.
  auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid args `changes` for command `{}`: {}", inv.command, why));
  };
  if (!raw->is_array()) return refuse(fmt::format("invalid type: {}, expected a sequence", json::describe(*raw)));
  std::vector<CustomizeChange> out;
  for (const auto& item : *raw) {
    if (!item.is_object()) return refuse(fmt::format("invalid type: {}, expected a change", json::describe(item)));
    auto kind = item.find("kind");
    if (kind == item.end()) return refuse("missing field `kind`");
    // The kind is read as text and compared by exact case; "Bool" or a number is reported as an
    // unknown variant.
    auto kind_text = json::read<std::string>(*kind);
    if (!kind_text || (*kind_text != "bool" && *kind_text != "choice"))
      return refuse(fmt::format("unknown variant {}, expected `bool` or `choice`", json::describe(*kind)));
    CustomizeChange change;
    change.is_bool = *kind_text == "bool";
    auto key = item.find("key");
    if (key == item.end()) return refuse("missing field `key`");
    auto key_text = json::read<std::string>(*key);
    if (!key_text) return refuse(key_text.error().text);
    change.key = std::move(*key_text);
    // The required field depends on the kind. A "bool" change without enabled is refused even if
    // it carries a value.
    const char* field = change.is_bool ? "enabled" : "value";
    auto v = item.find(field);
    if (v == item.end()) return refuse(fmt::format("missing field `{}`", field));
    if (change.is_bool) {
      auto b = json::read<bool>(*v);
      if (!b) return refuse(b.error().text);
      change.enabled = *b;
    } else {
      // A value such as 2.5 is refused here, so a choice is never rounded.
      auto n = json::read<std::int32_t>(*v);
      if (!n) return refuse(n.error().text);
      change.value = *n;
    }
    out.push_back(std::move(change));
  }
  return out;
}

// Gathers what a write through the service needs: the connection test, the sender, the request
// table, the clock and the longest wait. It fails only when the sender state is missing. A service
// that is not connected still yields a link, since many settings never use it.
std::expected<ServiceLink, std::string> service_link(const PersonalizeContext& c, const shell::Invocation& inv) {
  const auto& sender = c.service_requests;
  if (!sender) return std::unexpected(shell::missing_state_text(inv, "messageSender"));
  const auto d = durations(c);
  // The connection is given as a function, so the flag is read when the setting is written and not
  // when the link is made.
  return ServiceLink{[] { return service_connected_flag().load(); }, sender->sender, sender->requests, d.clock,
                     d.service_wait};
}

// The restart the delayed and the batch restarts run, as a text error.
ExplorerRestart explorer_restart(const PersonalizeContext& c) {
  auto& app = *c.app;
  // The platform, the runtime and the settling time are captured by value, because the function
  // may run after the command that made it has ended.
  return [platform = app.platform, runtime = app.runtime,
          settle = durations(c).explorer_settle]() -> std::expected<void, std::string> {
    // No session is named here, unlike the restart made for the service.
    auto done = restart_explorer(platform, runtime->executor(), std::nullopt, settle);
    if (!done) return std::unexpected(diagnostics::IoError::from_os(done.error()).text());
    return {};
  };
}

// The program's delayed restarts, which the commands that restart Explorer share.
std::expected<std::shared_ptr<ExplorerRestartSchedule>, std::string> restart_schedule(const PersonalizeContext& c,
                                                                                      const shell::Invocation& inv) {
  // Commands ask for the schedule before they write anything, so a missing state cannot leave a
  // setting changed without its notifications.
  if (!c.explorer_restarts) return std::unexpected(shell::missing_state_text(inv, "explorerRestarts"));
  return c.explorer_restarts;
}

// Call this only after a successful write. It broadcasts what the key calls for, schedules a
// restart if one is needed, and returns whether it was. That boolean becomes the command's answer.
asio::awaitable<bool> notify_setting_changed(const PersonalizeContext& c,
                                             std::shared_ptr<ExplorerRestartSchedule> restarts, std::string_view key) {
  SettingChangeNotifications set;
  collect_change_notifications(set, key);
  const bool restart = set.explorer_restart;
  auto& app = *c.app;
  // Broadcasting and scheduling run as a blocking job, which keeps the runtime's own threads free.
  // The job owns copies of what it uses, and the coroutine waits for it before answering.
  auto job =
      app.runtime->spawn_blocking([platform = app.platform, set, restarts = std::move(restarts),
                                   restart_fn = explorer_restart(c), delay = durations(c).explorer_restart_delay] {
        // The broadcast goes out before the restart is scheduled, since the delay may be zero.
        broadcast_setting_changes(platform, set);
        if (set.explorer_restart) restarts->schedule(restart_fn, delay);
      });
  // A failed job is only logged. The setting is already written by then, so the command still
  // reports success.
  if (auto joined = co_await job.join(); !joined)
    log::warn(kWindowsTarget, "Windows customization notifications failed: {}", joined.error().text);
  co_return restart;
}

// Everything that can be refused is checked before the write: the service link, the restart
// schedule and both arguments. From the write on, a failure means the setting itself was not
// accepted.
asio::awaitable<void> set_bool_task(const PersonalizeContext& c, shell::Invocation inv) {
  auto link = service_link(c, inv);
  if (!link) co_return inv.reject(link.error());
  auto restarts = restart_schedule(c, inv);
  if (!restarts) co_return inv.reject(restarts.error());
  auto key = shell::arg<std::string>(inv, "key");
  if (!key) co_return inv.reject(key.error());
  auto enabled = shell::arg<bool>(inv, "enabled");
  if (!enabled) co_return inv.reject(enabled.error());
  // Awaited because some keys are written by the service, which may take until the link's wait
  // runs out.
  auto written = co_await set_customize_bool(c.app->platform, *key, *enabled, std::move(*link));
  // Rejecting here skips the notifications, so a failed write broadcasts nothing.
  if (!written) co_return inv.reject(log_customize_error(std::move(written.error())));
  inv.resolve(json::Value(co_await notify_setting_changed(c, std::move(*restarts), *key)));
}

// Works like set_bool_task, but needs no service link and writes without awaiting. The plan id is
// optional: leaving it out is no error at this point, while a present value of the wrong type is.
asio::awaitable<void> set_choice_task(const PersonalizeContext& c, shell::Invocation inv) {
  auto restarts = restart_schedule(c, inv);
  if (!restarts) co_return inv.reject(restarts.error());
  auto key = shell::arg<std::string>(inv, "key");
  if (!key) co_return inv.reject(key.error());
  auto value = shell::arg<std::int32_t>(inv, "value");
  if (!value) co_return inv.reject(value.error());
  auto plan = shell::optional_arg<std::string>(inv, "powerPlanId");
  if (!plan) co_return inv.reject(plan.error());
  // The view points into the plan string held by this coroutine, which outlives the call.
  auto written =
      set_choice_setting(c.app->platform, *key, *value, *plan ? std::optional<std::string_view>(**plan) : std::nullopt);
  if (!written) co_return inv.reject(log_customize_error(std::move(written.error())));
  inv.resolve(json::Value(co_await notify_setting_changed(c, std::move(*restarts), *key)));
}

// Applies a batch in the order given and keeps going after failures. Notifications from the
// successful changes are merged and sent once at the end, and Explorer restarts at most once. If
// four changes include one unknown key and one refused choice, the answer has applied 2 and two
// entries in failed.
asio::awaitable<void> apply_changes_task(const PersonalizeContext& c, shell::Invocation inv) {
  auto link = service_link(c, inv);
  if (!link) co_return inv.reject(link.error());
  auto restarts = restart_schedule(c, inv);
  if (!restarts) co_return inv.reject(restarts.error());
  auto changes = decode_changes(inv);
  if (!changes) co_return inv.reject(changes.error());
  auto plan = shell::optional_arg<std::string>(inv, "powerPlanId");
  if (!plan) co_return inv.reject(plan.error());
  auto& app = *c.app;

  SettingChangeNotifications set;
  std::uint64_t applied = 0;
  json::Value failed = json::Value::array();
  for (const auto& change : *changes) {
    CustomizeResult written;
    // The link is passed without being moved, because later changes in the loop need it too.
    // Awaiting each write keeps the changes strictly one after another.
    if (change.is_bool)
      written = co_await set_customize_bool(app.platform, change.key, change.enabled, *link);
    else
      written = set_choice_setting(app.platform, change.key, change.value,
                                   *plan ? std::optional<std::string_view>(**plan) : std::nullopt);
    if (written) {
      // Only successful keys add notifications, so a batch of failures, like an empty one,
      // broadcasts nothing.
      collect_change_notifications(set, change.key);
      ++applied;
    } else {
      json::Value failure = json::Value::object();
      failure["key"] = change.key;
      // Each failure keeps its key beside the error code, so the caller can match it to the change
      // it sent.
      failure["error"] = log_customize_error(std::move(written.error()));
      failed.push_back(std::move(failure));
    }
  }
  // Taken from the merged notifications, so it tells that an applied change called for a restart.
  // The outcome of the restart itself goes to the log.
  const bool restarted = set.explorer_restart;
  // Unlike a single write, the batch restarts Explorer inside the job and not after a delay, so
  // the answer waits for the restart attempt.
  auto job = app.runtime->spawn_blocking(
      [platform = app.platform, set, restarts = std::move(*restarts), restart_fn = explorer_restart(c)] {
        broadcast_setting_changes(platform, set);
        if (!set.explorer_restart) return;
        // The shared schedule is told first, because this immediate restart takes the place of
        // delayed ones from earlier single writes.
        restarts->supersede();
        if (auto done = restart_fn(); !done) log::warn(kWindowsTarget, "Explorer restart skipped: {}", done.error());
      });
  if (auto joined = co_await job.join(); !joined)
    log::warn(kWindowsTarget, "Windows customization batch notifications failed: {}", joined.error().text);
  json::Value result = json::Value::object();
  result["applied"] = applied;
  result["failed"] = std::move(failed);
  result["explorerRestarted"] = restarted;
  inv.resolve(result);
}

// Restarts at once, with the schedule told beforehand as in the batch. Here a failed restart
// rejects the command, since restarting is all the caller asked for.
asio::awaitable<void> restart_explorer_task(const PersonalizeContext& c, shell::Invocation inv) {
  auto restarts = restart_schedule(c, inv);
  if (!restarts) co_return inv.reject(restarts.error());
  (*restarts)->supersede();
  auto& app = *c.app;
  auto done = restart_explorer(app.platform, app.runtime->executor(), std::nullopt, durations(c).explorer_settle);
  if (!done) co_return inv.reject(log_customize_error(CustomizeError::system(done.error())));
  inv.resolve_null();
}

asio::awaitable<void> status_task(const PersonalizeContext& c, shell::Invocation inv) {
  // The personalise page opens here: picture-in-picture tracking starts (once per process) and
  // its clean-up guard joins the shared state.
  if (const auto& pip = c.pip) {
    // The guard is prepared before the threads start, so the clean-up is registered by the time
    // there is something to clean up. Repeated status calls are expected: neither step takes
    // effect twice.
    prepare_pip_command(c.shell, pip);
    start_pip_background_threads(*pip);
  }
  // The text is already JSON, so it goes out as rendered and is not wrapped in another value.
  inv.responder.resolve_rendered(render(read_status(c.app->platform), &contract::write_windows_customize_status));
  co_return;
}

// A missing argument and an unknown section name are both refused before any group is read. An
// empty list is valid and gives an empty object.
asio::awaitable<void> sections_task(const PersonalizeContext& c, shell::Invocation inv) {
  auto raw = shell::arg<json::Value>(inv, "sections");
  if (!raw) co_return inv.reject(raw.error());
  auto wanted = contract::read_windows_customize_sections(*raw);
  if (!wanted)
    co_return inv.reject(fmt::format("invalid args `sections` for command `{}`: {}", inv.command, wanted.error().text));
  inv.responder.resolve_rendered(
      render(read_sections(c.app->platform, *wanted), &contract::write_windows_customize_sections));
}

// Uses the same record and writer as the status command, so a caller can compare current and
// default settings member by member.
asio::awaitable<void> defaults_task(const PersonalizeContext& c, shell::Invocation inv) {
  inv.responder.resolve_rendered(render(read_defaults(c.app->platform), &contract::write_windows_customize_status));
  co_return;
}

// Builds the function that starts the countdown for a display change awaiting confirmation. It
// shares ownership of the pending changes, because the timer goes on after the command has
// answered.
ConfirmationTimerStarter display_timer_starter(const PersonalizeContext& c, std::shared_ptr<DisplayChanges> changes) {
  auto& app = *c.app;
  const auto d = durations(c);
  return confirmation_timer_starter(app.platform.displays, std::move(changes), *app.runtime,
                                    DisplayConfirmDurations{d.display_revert_after, d.display_revert_retry, d.clock});
}

// Answers a display change that has to be confirmed. The id is what the keep and revert commands
// must send back, and the caller also learns how long it has before the change is undone.
void answer_ticket(const shell::Invocation& inv, const std::expected<std::uint64_t, CustomizeError>& change) {
  if (!change) return inv.reject(log_customize_error(change.error()));
  json::Value ticket = json::Value::object();
  ticket["id"] = *change;
  ticket["revertAfterMs"] = kRevertAfterMs;
  inv.resolve(ticket);
}
// For commands with no result to report: null on success, the error code otherwise.
void answer_done(const shell::Invocation& inv, CustomizeResult done) {
  if (!done) return inv.reject(log_customize_error(std::move(done.error())));
  inv.resolve_null();
}

// The last parameter is unnamed because HDR changes use no ticket and no timer; it is there to fit
// the signature start_display_task expects.
asio::awaitable<void> set_hdr_task(const PersonalizeContext& c, shell::Invocation inv,
                                   std::shared_ptr<DisplayChanges>) {
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) co_return inv.reject(id.error());
  auto enabled = shell::arg<bool>(inv, "enabled");
  if (!enabled) co_return inv.reject(enabled.error());
  answer_done(inv, set_display_hdr(*c.app->platform.displays, *id, *enabled));
}

// All four arguments are decoded before the display is touched. Success is a ticket and not a
// final answer: the new mode stays provisional until it is kept.
asio::awaitable<void> set_resolution_task(const PersonalizeContext& c, shell::Invocation inv,
                                          std::shared_ptr<DisplayChanges> changes) {
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) co_return inv.reject(id.error());
  auto width = shell::arg<std::int32_t>(inv, "width");
  if (!width) co_return inv.reject(width.error());
  auto height = shell::arg<std::int32_t>(inv, "height");
  if (!height) co_return inv.reject(height.error());
  auto refresh = shell::arg<std::int32_t>(inv, "refresh");
  if (!refresh) co_return inv.reject(refresh.error());
  // changes is used as a reference to the table and as a shared pointer for the timer starter, so
  // it is copied into the starter and not moved.
  answer_ticket(inv, set_display_resolution(*c.app->platform.displays, *changes, *id, {*width, *height, *refresh},
                                            display_timer_starter(c, changes)));
}

// Takes no arguments, and like a resolution change it answers with a ticket to keep or revert.
asio::awaitable<void> swap_resolutions_task(const PersonalizeContext& c, shell::Invocation inv,
                                            std::shared_ptr<DisplayChanges> changes) {
  answer_ticket(inv, swap_display_resolutions(c.app->platform, *changes, display_timer_starter(c, changes)));
  co_return;
}

// Confirms the change named by the id from its ticket. The id is read as an unsigned 64-bit
// number, so a negative one is refused during decoding.
asio::awaitable<void> keep_display_change_task(const PersonalizeContext& c, shell::Invocation inv,
                                               std::shared_ptr<DisplayChanges> changes) {
  auto change = shell::arg<std::uint64_t>(inv, "id");
  if (!change) co_return inv.reject(change.error());
  answer_done(inv, keep_display_change(*c.app->platform.displays, *changes, *change));
}

// Undoes the change now, without waiting for the countdown.
asio::awaitable<void> revert_display_change_task(const PersonalizeContext& c, shell::Invocation inv,
                                                 std::shared_ptr<DisplayChanges> changes) {
  auto change = shell::arg<std::uint64_t>(inv, "id");
  if (!change) co_return inv.reject(change.error());
  answer_done(inv, revert_display_change(*c.app->platform.displays, *changes, *change));
}

// The list is checked before the shell is called, so the URI that reaches shell_execute is one of
// the fixed entries.
void open_settings_page(const PersonalizeContext& c, const shell::Invocation& inv) {
  auto uri = shell::arg<std::string>(inv, "uri");
  if (!uri) return inv.reject(uri.error());
  if (!is_allowed_settings_page(*uri))
    return inv.reject(log_customize_error(CustomizeError(CustomizeFault::UnknownSettingsPage)));
  const auto& p = c.app->platform;
  // A platform without shell settings produces an error value here, so it takes the same failure
  // path as an open that the shell refused.
  auto opened = p.shell_settings ? p.shell_settings->shell_execute("open", *uri)
                                 : platform::WinResult<void>(std::unexpected(platform::WinError{120}));
  if (!opened) {
    auto error = diagnostics::IoError::from_os(opened.error());
    error.kind = diagnostics::IoErrorKind::Other;  // a shell failure is neither "not found" nor "denied"
    return inv.reject(log_customize_error(CustomizeError(std::move(error))));
  }
  inv.resolve_null();
}

}  // namespace

// Restarts Explorer for one session at the service's request. There is no invocation to answer, so
// both kinds of failure end in the log. The coroutine holds the context by reference, so the
// context must live until it finishes.
asio::awaitable<void> restart_explorer_for_service(const PersonalizeContext& c, std::uint32_t session_id) {
  constexpr std::string_view kPipeWindowsTarget = "VEXA::pipe_handler::windows";
  auto& app = *c.app;
  // The restart blocks while Explorer settles, so it runs as a blocking job with its own copies of
  // the platform and the runtime.
  auto job = app.runtime->spawn_blocking(
      [platform = app.platform, runtime = app.runtime, session_id, settle = durations(c).explorer_settle] {
        return restart_explorer(platform, runtime->executor(), session_id, settle);
      });
  auto joined = co_await job.join();
  // The outer result tells whether the job ran to its end, the inner one whether the restart
  // worked. They are logged as an error and a warning.
  if (!joined) {
    log::error(kPipeWindowsTarget, "Explorer restart task failed: {}", joined.error().text);
  } else if (!*joined) {
    log::warn(kPipeWindowsTarget, "Explorer restart skipped: {}",
              diagnostics::IoError::from_os(joined->error()).text());
  }
}

// An exact comparison: no prefix match, and no folding of case.
bool is_allowed_settings_page(std::string_view uri) {
  return std::find(kSettingsPages.begin(), kSettingsPages.end(), uri) != kSettingsPages.end();
}

namespace {

template <asio::awaitable<void> (*Task)(const PersonalizeContext&, shell::Invocation)>
void spawn_task(shell::Invocation inv, const PersonalizeContext& c) {
  // The task takes the invocation by value, so the coroutine's frame owns it after this function
  // returns. The handle is dropped, since the task answers through the invocation.
  auto& runtime = *c.app->runtime;
  (void)runtime.spawn(Task(c, std::move(inv)));
}

// A display command: "not_available" without the displays or the pending changes' table.
template <asio::awaitable<void> (*Task)(const PersonalizeContext&, shell::Invocation, std::shared_ptr<DisplayChanges>)>
void start_display_task(shell::Invocation inv, const PersonalizeContext& c) {
  // The shared pointer is copied out of the context before the test and then moved into the task,
  // so the task has a table that was checked and stays alive.
  auto changes = c.display_changes;
  if (!changes || !c.app->platform.displays) {
    (void)answer_not_available(std::move(inv));
    return;
  }
  auto& runtime = *c.app->runtime;
  (void)runtime.spawn(Task(c, std::move(inv), std::move(changes)));
}

// A picture-in-picture command: the shell's missing-state text without the feature's services.
template <void (*Command)(shell::Invocation, const std::shared_ptr<PipServices>&, shell::Shell&)>
void start_pip_command(shell::Invocation inv, const PersonalizeContext& c) {
  // These commands are marked as not needing the app, so this is where their own requirement is
  // checked. The command is then called directly and not spawned here.
  if (!c.pip) return inv.reject(shell::missing_state_text(inv, "pip"));
  Command(std::move(inv), c.pip, c.shell);
}

// Adapts the argument order to the table's signature. The page opens on the calling thread, with
// no task spawned.
void open_settings_page_command(shell::Invocation inv, const PersonalizeContext& c) { open_settings_page(c, inv); }

// Not a coroutine itself: it moves the invocation into the startup task and returns that task,
// which spawn_task then runs.
asio::awaitable<void> list_startup_items(const PersonalizeContext& c, shell::Invocation inv) {
  return startup::list_startup_items_task(*c.app, std::move(inv));
}

// Has its own start function because the task also needs a service link. The link is made before
// spawning, so its absence is refused right away.
void start_set_startup_item_enabled(shell::Invocation inv, const PersonalizeContext& c) {
  auto link = service_link(c, inv);
  if (!link) return inv.reject(link.error());
  auto& runtime = *c.app->runtime;
  (void)runtime.spawn(startup::set_startup_item_enabled_task(*c.app, std::move(inv), std::move(*link)));
}

// A command of the group: its name, whether it needs the program's services (without them it
// answers "not_available"; the picture-in-picture ones check their own services) and its start,
// handed the group's context.
struct CustomizeCommand {
  // Compared by exact case, so "Get_windows_customize_status" matches nothing.
  std::string_view name;
  bool needs_app;
  void (*start)(shell::Invocation, const PersonalizeContext&);
};

// The one place where a command joins the group; the name list and the router both draw on it.
// Template arguments select the task, so each entry is a plain function pointer and the table can
// be constexpr. The array size must match the number of rows.
constexpr std::array<CustomizeCommand, 22> kCommands = {{
    {"get_windows_customize_status", true, spawn_task<status_task>},
    {"get_windows_customize_defaults", true, spawn_task<defaults_task>},
    {"get_windows_customize_sections", true, spawn_task<sections_task>},
    {"set_windows_customize_bool", true, spawn_task<set_bool_task>},
    {"set_windows_customize_choice", true, spawn_task<set_choice_task>},
    {"apply_windows_customize_changes", true, spawn_task<apply_changes_task>},
    {"open_windows_customize_settings", true, open_settings_page_command},
    {"list_pip_windows", false, start_pip_command<list_pip_windows_command>},
    {"remember_pip_window", false, start_pip_command<remember_pip_window_command>},
    {"resize_pip_window", false, start_pip_command<resize_pip_window_command>},
    {"enable_pip_click_through", false, start_pip_command<enable_pip_click_through_command>},
    {"disable_pip_click_through", false, start_pip_command<disable_pip_click_through_command>},
    {"toggle_pip_click_through", false, start_pip_command<toggle_pip_click_through_command>},
    {"get_pip_click_through_status", false, start_pip_command<get_pip_click_through_status_command>},
    {"restart_windows_explorer", true, spawn_task<restart_explorer_task>},
    {"set_windows_customize_hdr", true, start_display_task<set_hdr_task>},
    {"set_windows_customize_resolution", true, start_display_task<set_resolution_task>},
    {"swap_windows_customize_resolutions", true, start_display_task<swap_resolutions_task>},
    {"keep_windows_customize_display_change", true, start_display_task<keep_display_change_task>},
    {"revert_windows_customize_display_change", true, start_display_task<revert_display_change_task>},
    {"list_startup_items", true, spawn_task<list_startup_items>},
    {"set_startup_item_enabled", true, start_set_startup_item_enabled},
}};

// The name of the state the picture-in-picture commands take (they need none of the program's
// services): the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "pip";

}  // namespace

// The names come from the table itself, so the published list cannot drift from what the router
// accepts.
std::span<const std::string_view> customize_command_names() { return names_of<kCommands>(); }

// Returns false for a name outside the group, so the caller can offer it elsewhere. For a known
// name the lambda either supplies the context or the text of the refusal.
bool customize_command_router(shell::Invocation inv) {
  // The group's one look-up: every command below works on the context handed to it.
  return dispatch_group(
      kCommands, kContextField, std::move(inv),
      [](const CustomizeCommand& command,
         const shell::Invocation& i) -> std::expected<std::shared_ptr<PersonalizeContext>, std::string> {
        auto context = i.shell->try_state<PersonalizeContext>();
        // This test comes first, so a command that needs the app answers "not_available" even when
        // the whole context is missing. The other commands fall through to the missing-state text.
        if (command.needs_app && (!context || !context->app)) return std::unexpected(std::string(kNotAvailable));
        if (!context) return std::unexpected(shell::missing_state_text(i, kContextField));
        // The pointer is shared, but the start functions receive the context by reference; the
        // shell's state is what keeps it alive for spawned tasks.
        return context;
      });
}

}  // namespace vexa::app::personalize

namespace vexa::app {

// Pairs the names with the router, which is what the program needs to add this group to its
// command tables.
CommandTable customize_command_table() {
  return {personalize::customize_command_names(), personalize::customize_command_router};
}

}  // namespace vexa::app
