#include "common/optimizer/disk_cleanup.h"

#include <array>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "common/optimizer/registry.h"
#include "common/optimizer/scrambled_texts.h"
#include "libs/platform/child_output.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

constexpr std::string_view kLogTarget = "common::optimizer::run::platform_impl::disk_cleanup";
constexpr std::string_view kTreeLogTarget = "common::optimizer::run::platform_impl::disk_cleanup::process_tree";
constexpr float kPhaseSpan = 50.0F;
constexpr int kPacerSteps = 50;

std::vector<std::string> wanted_handlers() {
  namespace s = scrambled;
  return {
      unscramble_str(s::kCleanupHandler00), unscramble_str(s::kCleanupHandler01), unscramble_str(s::kCleanupHandler02),
      unscramble_str(s::kCleanupHandler03), unscramble_str(s::kCleanupHandler04), unscramble_str(s::kCleanupHandler05),
      unscramble_str(s::kCleanupHandler06), unscramble_str(s::kCleanupHandler07), unscramble_str(s::kCleanupHandler08),
      unscramble_str(s::kCleanupHandler09), unscramble_str(s::kCleanupHandler10), unscramble_str(s::kCleanupHandler11),
      unscramble_str(s::kCleanupHandler12), unscramble_str(s::kCleanupHandler13), unscramble_str(s::kCleanupHandler14),
      unscramble_str(s::kCleanupHandler15), unscramble_str(s::kCleanupHandler16), unscramble_str(s::kCleanupHandler17),
      unscramble_str(s::kCleanupHandler18), unscramble_str(s::kCleanupHandler19), unscramble_str(s::kCleanupHandler20)};
}

diagnostics::IoError io(platform::WinError e) { return diagnostics::IoError::from_os(e); }

// A REG_DWORD (or big-endian DWORD) of 4 bytes equal to `want`.
bool value_equals(const platform::WinResult<platform::RegistryValue>& value, std::uint32_t want) {
  if (!value || value->bytes.size() != 4) return false;
  const auto& b = value->bytes;
  if (value->type == platform::reg::kDword)
    return (std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24) ==
           want;
  if (value->type == platform::reg::kDwordBigEndian)
    return (std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24) ==
           want;
  return false;
}

std::string seconds_since(std::chrono::steady_clock::time_point t) {
  return fmt::format("{:.1f}", std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
}

// How the process tree ended.
struct TreeEnd {
  bool idle_stopped = false;
  std::uint32_t exit_code = 0;
};

// Watches the job until cleanmgr exits, the tree goes idle, the limit passes or the action is
// cancelled; paces the CleanupHandlers phase meanwhile.
asio::awaitable<std::expected<TreeEnd, DiskCleanupError>> watch_tree(const DiskCleanupTools& tools,
                                                                     platform::ChildProcess& cleanmgr,
                                                                     platform::JobObject& job, ProgressPhase& phase,
                                                                     const runtime::CancellationToken& cancel) {
  const auto& d = tools.durations;
  const auto started = runtime::Clock::now();
  std::uint64_t reference_100ns = 0;
  runtime::Clock::duration last_activity{};
  runtime::Interval ticker(std::chrono::duration_cast<runtime::Clock::duration>(d.sample_interval), started);
  int pacer_step = 0;
  bool pacing = true;
  const auto pacer_pause = [&] {
    const auto spread = tools.random ? tools.random() % std::max<std::uint32_t>(d.pacer_spread_ms, 1) : 0;
    return runtime::Clock::now() + d.pacer_base + std::chrono::milliseconds(spread);
  };
  auto pacer_due = pacer_pause();

  const auto stop_tree = [&](auto&& then) -> asio::awaitable<std::expected<TreeEnd, DiskCleanupError>> {
    if (auto ended = job.terminate(1); !ended)
      co_return std::unexpected(DiskCleanupError::process_tree(diagnostics::windows_error(ended.error())));
    auto waiting = platform::wait_for_exit(cleanmgr, tools.dism.exit_poll_interval);
    if (auto waited = co_await std::move(waiting); !waited)
      co_return std::unexpected(DiskCleanupError::cleanmgr_wait(io(waited.error())));
    co_return then();
  };

  for (;;) {
    auto on_cancel = cancel.on_cancelled();
    auto exit_wait = platform::wait_for_exit(cleanmgr, tools.dism.exit_poll_interval);
    auto on_exit = runtime::on_complete(std::move(exit_wait));
    auto on_tick = ticker.on_tick();
    runtime::When on_pace(pacing, runtime::Deadline(pacer_due));
    auto selecting = runtime::select(std::move(on_cancel), std::move(on_exit), std::move(on_tick), std::move(on_pace));
    auto got = co_await std::move(selecting);

    if (got.index() == 0) {
      auto stopping = stop_tree(
          []() -> std::expected<TreeEnd, DiskCleanupError> { return std::unexpected(DiskCleanupError::cancelled()); });
      co_return co_await std::move(stopping);
    }
    if (got.index() == 1) {
      if (const auto& waited = std::get<1>(got); !waited)
        co_return std::unexpected(DiskCleanupError::cleanmgr_wait(io(waited.error())));
      auto code = cleanmgr.exit_code();
      if (!code) co_return std::unexpected(DiskCleanupError::cleanmgr_wait(io(code.error())));
      co_return TreeEnd{false, *code};
    }
    if (got.index() == 3) {
      ++pacer_step;
      auto advancing = advance_progress_to(phase, static_cast<float>(pacer_step) * 100.0F / kPacerSteps);
      if (!co_await std::move(advancing)) pacing = false;
      if (pacer_step >= kPacerSteps) pacing = false;
      pacer_due = pacer_pause();
      continue;
    }
    // A sample of the tree.
    const auto elapsed = runtime::Clock::now() - started;
    if (elapsed >= d.limit) {
      const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(d.limit);
      auto stopping = stop_tree([limit]() -> std::expected<TreeEnd, DiskCleanupError> {
        return std::unexpected(DiskCleanupError::cleanmgr_timed_out(limit));
      });
      co_return co_await std::move(stopping);
    }
    auto accounting = job.accounting();
    if (!accounting)
      co_return std::unexpected(DiskCleanupError::process_tree(diagnostics::windows_error(accounting.error())));
    const std::uint64_t cpu_100ns = accounting->total_user_time_100ns + accounting->total_kernel_time_100ns;
    const auto idle_cpu_100ns = static_cast<std::uint64_t>(d.idle_cpu.count()) * 10'000;
    if (cpu_100ns >= reference_100ns + idle_cpu_100ns) {
      reference_100ns = cpu_100ns;
      last_activity = elapsed;
      continue;
    }
    if (elapsed - last_activity < d.idle_window) continue;
    log::info(kTreeLogTarget, "[DiskCleanup] cleanmgr tree idle with {} active process(es); stopping it",
              accounting->active_processes);
    auto stopping = stop_tree([]() -> std::expected<TreeEnd, DiskCleanupError> { return TreeEnd{true, 0}; });
    co_return co_await std::move(stopping);
  }
}

}  // namespace

std::expected<CleanupProfile, diagnostics::IoError> configure_cleanup_profile(platform::Registry& registry) {
  const auto wanted = wanted_handlers();
  const std::string value_name = unscramble_str(scrambled::kStateFlagsPrefix) + fmt::format("{:04}", kCleanupProfile);
  const std::string list_path = unscramble_str(scrambled::kVolumeCachesKey);
  const auto hklm = [] { return platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine); };
  auto list = registry.open_key(hklm(), list_path, platform::reg::kKeyRead);
  if (!list) return std::unexpected(io(list.error()));
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(*list, i);
    if (!name) {
      if (name.error().code == platform::win::kNoMoreItems) break;
      return std::unexpected(io(name.error()));
    }
    names.push_back(std::move(*name));
  }
  CleanupProfile profile;
  for (const auto& name : names) {
    auto handler = registry.open_key(*list, name, platform::reg::kKeyRead);
    if (!handler) return std::unexpected(io(handler.error()));
    const bool is_wanted =
        std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return platform::iequals(w, name); });
    const auto text = platform::read_registry_text(registry, *handler, "");
    const bool present = text && !text::trim_white_space(*text).empty();
    auto current = registry.query_value(*handler, value_name);
    std::uint32_t desired = 0;
    if (is_wanted && present) {
      profile.selected.push_back(name);
      desired = 2;
    } else {
      if (!current && current.error().code == platform::win::kFileNotFound) continue;
      profile.cleared.push_back(name);
    }
    if (value_equals(current, desired)) continue;
    auto writable = registry.open_key(*list, name, platform::reg::kKeySetValue);
    if (!writable) return std::unexpected(io(writable.error()));
    if (auto written = registry.set_value(*writable, value_name, platform::RegistryValue::dword(desired)); !written)
      return std::unexpected(io(written.error()));
  }
  for (const auto& w : wanted)
    if (std::none_of(profile.selected.begin(), profile.selected.end(),
                     [&](const std::string& s) { return platform::iequals(s, w); }))
      profile.missing.push_back(w);
  return profile;
}

std::optional<std::uint64_t> read_system_drive_free_bytes(platform::SystemEnvironment& environment,
                                                          platform::Volumes& volumes) {
  const auto root = environment.variable("SystemRoot");
  if (!root) {
    log::warn(kLogTarget, "[DiskCleanup] could not read free space: SystemRoot is not set");
    return std::nullopt;
  }
  const platform::WinPath path(*root);
  if (path.prefix().size() != 2 || path.prefix()[1] != ':') {
    log::warn(kLogTarget, "[DiskCleanup] could not read free space: SystemRoot has no drive prefix");
    return std::nullopt;
  }
  auto space = volumes.free_space(path.prefix() + "\\");
  if (!space) {
    log::warn(kLogTarget, "[DiskCleanup] could not read free space: {}", platform::os_error_text(space.error()));
    return std::nullopt;
  }
  // Every free byte, also those the file system keeps back from this account: what the clean-up
  // freed on the drive, whoever may write it.
  return space->total_free_bytes;
}

asio::awaitable<std::expected<std::optional<std::uint64_t>, DiskCleanupError>> run_disk_cleanup(
    const DiskCleanupTools& tools, runtime::Sender<ActionProgressEvent> progress, runtime::CancellationToken cancel) {
  const auto started = std::chrono::steady_clock::now();
  const auto before = read_system_drive_free_bytes(*tools.environment, *tools.volumes);
  log::info(kLogTarget, "[DiskCleanup] started; free bytes: {}", debug::dbg(before));

  const auto dism_op = dism_start_component_cleanup();
  auto beginning = begin_progress_phase(progress, dism_op.stage, kPhaseSpan);
  ProgressPhase store_phase = co_await std::move(beginning);
  auto running = run_dism(tools.dism, std::chrono::nanoseconds(dism_op.limit), dism_op.args, store_phase, cancel);
  auto dism = co_await std::move(running);
  if (!dism) {
    if (dism.error().kind == diagnostics::IoErrorKind::Interrupted)
      co_return std::unexpected(DiskCleanupError::cancelled());
    log::warn(kLogTarget, "[DiskCleanup] component cleanup could not run: {}", dism.error().text());
    complete_progress_phase(store_phase);
  }
  if (cancel.is_cancelled()) co_return std::unexpected(DiskCleanupError::cancelled());

  auto profile = configure_cleanup_profile(*tools.registry);
  if (!profile) co_return std::unexpected(DiskCleanupError::registry(profile.error()));
  log::info(kLogTarget, "[DiskCleanup] profile: selected={} cleared={} missing={}", profile->selected.size(),
            debug::dbg(profile->cleared), debug::dbg(profile->missing));
  if (profile->selected.empty()) co_return std::unexpected(DiskCleanupError::no_handlers_selected());

  auto beginning_handlers = begin_progress_phase(progress, ipc::ActionStage::CleanupHandlers, kPhaseSpan);
  ProgressPhase handlers_phase = co_await std::move(beginning_handlers);

  auto job = tools.job_objects->create();
  if (!job) co_return std::unexpected(DiskCleanupError::process_tree(diagnostics::windows_error(job.error())));
  if (auto limited = (*job)->set_kill_on_close(true); !limited)
    co_return std::unexpected(DiskCleanupError::process_tree(diagnostics::windows_error(limited.error())));

  platform::SpawnOptions options;
  options.image = tools.dism.system_folder.join("cleanmgr.exe");
  options.arguments = {fmt::format("/sagerun:{}", kCleanupProfile)};
  auto spawned = tools.dism.processes->spawn(co_await asio::this_coro::executor, options);
  if (!spawned) co_return std::unexpected(DiskCleanupError::cleanmgr_spawn(io(spawned.error())));
  std::unique_ptr<platform::ChildProcess> cleanmgr = std::move(*spawned);
  if (auto assigned = (*job)->assign(*cleanmgr); !assigned) {
    (void)cleanmgr->terminate(1);
    (void)cleanmgr->wait(std::chrono::milliseconds(5000));
    co_return std::unexpected(DiskCleanupError::process_tree(diagnostics::windows_error(assigned.error())));
  }
  const auto cleanmgr_started = std::chrono::steady_clock::now();
  auto watching = watch_tree(tools, *cleanmgr, **job, handlers_phase, cancel);
  auto ended = co_await std::move(watching);
  complete_progress_phase(handlers_phase);
  if (!ended) co_return std::unexpected(ended.error());
  if (ended->idle_stopped) {
    log::info(kLogTarget, "[DiskCleanup] cleanmgr idle-stopped after {}s", seconds_since(cleanmgr_started));
  } else if (ended->exit_code != 0) {
    co_return std::unexpected(DiskCleanupError::cleanmgr_exit(ExitStatus{ended->exit_code}));
  } else {
    log::info(kLogTarget, "[DiskCleanup] cleanmgr returned {} after {}s", exit_status_text(ExitStatus{0}),
              seconds_since(cleanmgr_started));
  }

  co_await runtime::sleep(std::chrono::duration_cast<runtime::Clock::duration>(tools.durations.settle));
  const auto after = read_system_drive_free_bytes(*tools.environment, *tools.volumes);
  std::optional<std::int64_t> delta;
  if (before && after) delta = static_cast<std::int64_t>(*after) - static_cast<std::int64_t>(*before);
  log::info(kLogTarget, "[DiskCleanup] finished in {}s; free bytes {} -> {} (delta {})", seconds_since(started),
            debug::dbg(before), debug::dbg(after), debug::dbg(delta));
  if (!delta) co_return std::optional<std::uint64_t>{};
  co_return std::optional<std::uint64_t>(*delta < 0 ? 0 : static_cast<std::uint64_t>(*delta));
}

}  // namespace vexa::optimizer
