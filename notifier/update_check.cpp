/*
 * Performs one update check from start to exit code. It finds the state folder and takes the lock
 * in it, starts the log, and then leaves early if notices are silenced, a cooldown is running or
 * no version was given. Otherwise it asks the server with the version in the path and the branch
 * in a header; 204 ends the run quietly and 200 leads on to the toast. The reminder cooldown is
 * written before the toast is shown. The files, clock, sleep and toasts all come from the caller's
 * context, and the state folder object carries the lock for as long as anyone holds it.
 */
#include "notifier/update_check.h"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "notifier/state.h"

namespace vexa::notifier {
namespace {

constexpr std::string_view kLogTarget = "vexa_update_check";

// Compares plain ASCII ranges, so the result does not depend on the locale. Blanks and line breaks
// are excluded, which keeps the name within one header value.
bool is_branch_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Another process holds the lock: the lock file facility reports a sharing violation, a byte-range
// lock reports a lock violation.
bool is_held_elsewhere(platform::WinError error) {
  return error.code == platform::win::kSharingViolation || error.code == platform::win::kLockViolation;
}

// Used before the log is started, hence standard error. It returns the exit code so that callers
// can report and leave in one statement.
int lock_failure(std::string_view text) {
  fmt::print(stderr, "failed to acquire update-check lock: {}\n", text);
  return kExitFailed;
}

// The temporary folder is tried only when the first lookup fails; if both fail, the caller sees
// the error of the second.
platform::WinResult<platform::WinPath> resolve_state_folder(platform::KnownFolders& known_folders) {
  auto base = known_folders.get(platform::KnownFolder::LocalAppData);
  if (!base) base = known_folders.get(platform::KnownFolder::Temp);
  if (!base) return std::unexpected(base.error());
  return base->join(kStateFolderName);
}

std::string read_update_branch(platform::FileSystem& files, const platform::WinPath& state_folder) {
  auto contents = files.read_file(state_folder.join(kBranchFileName));
  // Any read failure, a missing file included, means the default branch and is not logged.
  if (!contents) return update_branch_from(std::nullopt);
  return update_branch_from(std::span<const std::uint8_t>(*contents));
}

// The status of the update server's answer, or the failure's text.
std::expected<long, std::string> query_update_server(const UpdateCheckContext& context, const std::string& url,
                                                     const std::string& branch) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = url;
  request.headers = {{std::string(kBranchHeader), branch}};
  request.user_agent = std::string(kUserAgent);
  request.connect_timeout = context.durations.connect_timeout;
  request.total_timeout = context.durations.total_timeout;
  request.follow_redirects = true;
  // Only the status counts: the body is never read, so its size cannot change the outcome.
  request.discard_body = true;
  auto response = http::Client{}.send(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return response->status;
}

}  // namespace

std::optional<std::string> find_version_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An exact comparison, so "--version=1.2.3" does not match. The first match settles the
    // result, even if its value is missing or empty.
    if (args[i] != "--version") continue;
    if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
    return args[i + 1];
  }
  return std::nullopt;
}

std::string update_branch_from(std::optional<std::span<const std::uint8_t>> contents) {
  const std::string fallback(kDefaultBranch);
  if (!contents) return fallback;
  if (!is_utf8(*contents)) return fallback;
  const std::string_view branch = text::trim_white_space(as_chars(*contents));
  // The test for emptiness is needed because all_of is true for an empty range, so a file of only
  // white space would pass. The result is a copy, as `branch` merely views the caller's bytes.
  if (branch.empty() || !std::ranges::all_of(branch, is_branch_character)) return fallback;
  return std::string(branch);
}

std::string update_check_url(std::string_view base_url, std::string_view version) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}{}{}", base_url, kUpdatePathPrefix, http::escape_path_segment(version));
}

int run_update_check(std::span<const std::string> args, UpdateCheckContext& context) {
  platform::FileSystem& files = *context.files;

  auto folder = resolve_state_folder(*context.known_folders);
  if (!folder) return lock_failure(platform::windows_error_text(folder.error()));
  if (auto created = files.create_directories(*folder); !created)
    return lock_failure(platform::os_error_text(created.error()));
  auto lock = files.open_lock_file(folder->join(kLockFileName));
  if (!lock) {
    // Another run is already at work, which is a normal end and not a failure.
    if (is_held_elsewhere(lock.error())) return kExitOk;
    return lock_failure(platform::os_error_text(lock.error()));
  }
  // The lock moves into a shared object that is also handed to the toast, so it is released only
  // when the last holder lets go.
  auto state_folder = std::make_shared<const StateFolder>(StateFolder{*folder, std::move(*lock)});

  context.start_log(files, state_folder->path);

  if (read_silence_flag(files, state_folder->path)) {
    log::info(kLogTarget, "update check exiting on silenced");
    return kExitSilenced;
  }

  // Read once and used for both cooldown checks and the reminder, whose timestamp is therefore the
  // start of the run and not the moment of the answer. An unreadable clock counts as 0.
  const std::uint64_t now = context.clock().value_or(0);
  if (in_cooldown(read_snooze_state(files, state_folder->path, now), now)) {
    log::info(kLogTarget, "update check exiting on cooldown");
    return kExitCooldown;
  }

  const auto version = find_version_argument(args);
  if (!version) {
    log::error(kLogTarget, "--version argument is required");
    return kExitFailed;
  }

  const std::string url = update_check_url(context.update_base_url, *version);
  const std::string branch = read_update_branch(files, state_folder->path);
  auto status = query_update_server(context, url, branch);
  if (status && *status == 204) return kExitOk;
  // Turns any other status into an error text, so a 500 and a failed connection share the log line
  // and exit code below.
  if (status && *status != 200) status = std::unexpected(fmt::format("unexpected HTTP status code: {}", *status));
  if (!status) {
    log::error(kLogTarget, "update check failed: {}", status.error());
    return kExitFailed;
  }

  // The snooze file is read again because the request may have taken a while; a cooldown stored in
  // the meantime ends the run without a toast.
  if (in_cooldown(read_snooze_state(files, state_folder->path, now), now)) return kExitCooldown;

  // Must come before the toast: a dismissal then overwrites this entry with its own, whereas the
  // reverse order could replace the three days of a user's dismissal with one.
  if (auto written = write_snooze_state(files, state_folder->path, SnoozeState{now, kStandardCooldownSeconds});
      !written) {
    log::error(kLogTarget, "failed to persist reminder cooldown: {}", written.error().text);
    return kExitFailed;
  }

  // A toast that fails is only logged. The reminder is already stored, so the run still counts as
  // done.
  if (auto shown = show_update_toast(*context.toasts, context.files, state_folder, context.clock, context.sleep,
                                     context.durations.toast_wait);
      !shown)
    log::error(kLogTarget, "failed to toast {}", shown.error().text);
  return kExitOk;
}

}  // namespace vexa::notifier
