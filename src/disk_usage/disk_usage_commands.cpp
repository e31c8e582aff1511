/*
 * Answers the disk usage commands of the webview by looking a name up in one table and running its
 * body on a shared context. Slow reads go to the blocking pool and a scan gets its own thread,
 * while coroutines wait for the results and resolve or reject the invocation. The progress slot,
 * guarded by its mutex, doubles as the claim that lets one scan start at a time. Cancelling only
 * sets an atomic flag that the next successful claim clears.
 */
#include "src/disk_usage/disk_usage_commands.h"

#include <algorithm>
#include <array>
#include <thread>

#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/disk_usage/disk_usage_scan.h"
#include "src/disk_usage/history.h"
#include "src/disk_usage/scan_reporter.h"
#include "src/disk_usage/snapshot.h"
#include "src/events/emit.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

using namespace disk_usage;

// The emitter keeps a reference to the shell and travels with the reporter into the scan thread,
// so the shell must outlive that thread. A failed send is passed back as text.
DiskUsageEmitter shell_emitter(shell::Shell& shell) {
  return [&shell](std::string_view event, std::string payload) -> std::expected<void, std::string> {
    auto sent = emit_rendered_to_all_webviews(shell, event, std::move(payload));
    if (!sent) return std::unexpected(sent.error().text);
    return {};
  };
}

void reject_with(const shell::Invocation& inv, const DiskUsageError& error) {
  inv.reject(disk_usage_error_message(error));
}

// The context as the group's tasks hold it: shared, so that a task never outlives what it works on.
using Context = std::shared_ptr<const DiskUsageContext>;

// The parameters are taken by value because the coroutine frame must own them: the caller's
// references may be gone once the task is suspended. The platform is likewise copied into the
// blocking job.
asio::awaitable<void> list_drives_task(shell::Invocation inv, Context c) {
  auto& app = *c->app;
  auto job = app.runtime->spawn_blocking([platform = app.platform] { return list_disk_usage_drives(platform); });
  auto drives = co_await job.join();
  if (!drives) {
    reject_with(inv, DiskUsageError::background_task_stopped());
    co_return;
  }
  inv.responder.resolve_rendered(render_disk_usage_drives(*drives));
}

asio::awaitable<void> history_task(shell::Invocation inv, Context c, std::string root) {
  auto& app = *c->app;
  auto job = app.runtime->spawn_blocking(
      [platform = app.platform, root = std::move(root)] { return load_disk_usage_history(platform, root); });
  auto done = co_await job.join();
  // There are two layers of failure: an empty join means the job gave no result, while the value
  // inside may itself hold the error from loading the history.
  if (!done) {
    reject_with(inv, DiskUsageError::background_task_stopped());
    co_return;
  }
  if (!*done) {
    reject_with(inv, done->error());
    co_return;
  }
  json::Writer w;
  write_disk_usage_history(w, **done);
  inv.responder.resolve_rendered(w.text());
}

// The invocation stays open for the whole scan and is answered with its outcome. The root is
// resolved before the slot is claimed, so a refused drive leaves the scan state untouched.
asio::awaitable<void> start_scan_task(shell::Invocation inv, Context c, std::string requested) {
  auto& app = *c->app;
  const auto& state = c->state;
  auto resolved = resolve_fixed_drive_root(app.platform, requested);
  if (!resolved) {
    reject_with(inv, resolved.error());
    co_return;
  }
  auto base = history_base_dir(*app.platform.known_folders);
  const std::string root = *resolved;
  // Carries the decision out of the locked block, so the rejection below runs without holding the
  // mutex.
  bool claimed = false;
  {
    std::lock_guard lock(state->progress_mu);
    if (!state->progress) {
      // The flag is cleared only by the start that wins the slot. A second start during a scan
      // must not erase a cancel meant for the running one.
      state->cancel_requested.store(false);
      state->progress = DiskUsageScanProgressPayload{root, 0, 0, 0, 0};
      claimed = true;
    }
  }
  if (!claimed) {
    reject_with(inv, DiskUsageError::already_running());
    co_return;
  }
  // Created only after the claim, so a refused start never makes a reporter for a scan it does not
  // own.
  ScanReporter reporter(shell_emitter(c->shell), root, state);
  // The volume query may wait for a drive to spin up: not on a runtime worker.
  auto volume_job = app.runtime->spawn_blocking(
      [platform = app.platform, root] { return read_volume_info(*platform.volumes, root); });
  auto volume = co_await volume_job.join();
  if (!volume) {
    { ScanReporter finished = std::move(reporter); }
    // The reporter was moved into the inner block and destroyed there, so its cleanup has finished
    // before the caller hears of the failure.
    reject_with(inv, DiskUsageError::background_task_stopped());
    co_return;
  }
  if (!*volume) {
    { ScanReporter finished = std::move(reporter); }
    reject_with(inv, volume->error());
    co_return;
  }
  // Must be set before the reporter is moved into the job. Progress is measured against the used
  // bytes, not the drive's full size.
  reporter.set_progress_divisor((*volume)->used_bytes);
  // Room for one message is enough, because a scan sends a single result. The sending end moves
  // into the job and this coroutine keeps the receiving end.
  auto [reply, results] = runtime::make_channel<ScanResult>(1);
  // The fields are filled by position, so their order must match the struct. In the volume the
  // order is total, used, serial, free, and swapping two sizes would still compile.
  ScanJob job{
      std::move(reporter),
      root,
      std::move(base),
      ScanVolume{(*volume)->total_bytes, (*volume)->used_bytes, (*volume)->volume_serial, (*volume)->free_bytes},
      std::move(reply),
      app.platform,
      runtime::steady_clock()};
  try {
    // Held until the next scan or the exit joins it; the one before has sent its result already.
    state->keep_scan(std::thread([job = std::move(job)]() mutable {
      runtime::set_current_thread_name("disk-usage-scan");
      run_scan_thread(std::move(job));
    }));
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot create a thread. Unwinding has by then destroyed
    // the job and the reporter in it, before the rejection is sent.
    log::error(kWindowsTarget, "failed to start the disk usage scan thread: {}", e.what());
    reject_with(inv, DiskUsageError::background_task_stopped());
    co_return;
  }
  // Suspends rather than blocks, leaving the runtime worker free while the scan runs.
  auto result = co_await results.recv();
  // Nothing received means the scan ended without a result; a received value can still hold the
  // scan's own error, which is checked next.
  if (!result) {
    reject_with(inv, DiskUsageError::background_task_stopped());
    co_return;
  }
  if (!*result) {
    reject_with(inv, result->error());
    co_return;
  }
  inv.responder.resolve_rendered(render_scan_outcome(**result));
}

// Replies at once without waiting for the scan to stop. With no scan running the flag stays set
// harmlessly until the next start clears it.
void cancel_scan_command(shell::Invocation inv, const Context& c) {
  c->state->cancel_requested.store(true);
  inv.resolve_null();
}

// Lets the page pick up a scan already in progress. The reply is null when the slot is empty.
void scan_state_command(shell::Invocation inv, const Context& c) {
  DiskUsageState& state = *c->state;
  std::optional<DiskUsageScanProgressPayload> copy;
  {
    // Only the copy is made under the lock, so rendering does not hold up the thread that updates
    // the progress.
    std::lock_guard lock(state.progress_mu);
    copy = state.progress;
  }
  if (!copy) return inv.resolve_null();
  json::Writer w;
  contract::write_disk_usage_progress(w, *copy);
  inv.responder.resolve_rendered(w.text());
}

void list_drives_command(shell::Invocation inv, const Context& c) {
  (void)c->app->runtime->spawn(list_drives_task(std::move(inv), c));
}

// The scan and the history take the folder they are about as "root".
template <asio::awaitable<void> (*Task)(shell::Invocation, Context, std::string)>
void with_root(shell::Invocation inv, const Context& c) {
  auto root = shell::arg<std::string>(inv, "root");
  // A missing or unusable argument is rejected here, before a task is spawned.
  if (!root) return inv.reject(root.error());
  (void)c->app->runtime->spawn(Task(std::move(inv), c, std::move(*root)));
}

// A command of the group: its name and its body, which runs once the shell and the scan state are
// there.
struct DiskUsageCommand {
  std::string_view name;
  // A plain function pointer keeps the table constexpr; with_root takes its task as a template
  // argument because there is nowhere to store a capture.
  void (*start)(shell::Invocation, const Context&);
};

// The single list for both the published names and the dispatch, so a new row serves both.
constexpr std::array<DiskUsageCommand, 5> kCommands = {{
    {"list_disk_usage_drives", list_drives_command},
    {"start_disk_usage_scan", with_root<start_scan_task>},
    {"cancel_disk_usage_scan", cancel_scan_command},
    {"get_disk_usage_scan_state", scan_state_command},
    {"get_disk_usage_history", with_root<history_task>},
}};

// The name of the group's state: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "state";

}  // namespace

std::span<const std::string_view> disk_usage_command_names() { return names_of<kCommands>(); }

bool dispatch_disk_usage_command(shell::Invocation inv) {
  // The group's one look-up: every body below works on the context handed to it.
  return dispatch_group(kCommands, kContextField, std::move(inv),
                        [](const DiskUsageCommand&, const shell::Invocation& i) -> std::expected<Context, std::string> {
                          auto context = shell::state_arg<DiskUsageContext>(i, kContextField);
                          // A context whose scan state is null is refused like a missing one,
                          // which is why the bodies use `state` without checking it.
                          if (!context || !(*context)->state)
                            return std::unexpected(shell::missing_state_text(i, kContextField));
                          return std::move(*context);
                        });
}

CommandTable disk_usage_command_table() { return {disk_usage_command_names(), dispatch_disk_usage_command}; }

}  // namespace vexa::app
