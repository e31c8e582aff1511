#pragma once
// One run of vexa_update_check: under the single-instance lock of its state folder
// (LocalAppData\VexaDigital, else the temporary folder's VexaDigital), and unless silenced or in
// cooldown, ask the update server whether a version newer than `--version X` exists and, when
// one does, store a one-day reminder and show the update toast. The outcome is the exit code.
//
// The order of the gates is fixed: lock, silence, cooldown, version argument, request. Only the
// lock holder starts the log, so a second instance never touches update_check.log.
// Single-threaded; the toast's dismissal handler may run on a platform thread during the wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/http/http_client.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/toast.h"
#include "notifier/notifier_log.h"
#include "notifier/update_toast.h"

namespace vexa::notifier {

inline constexpr std::string_view kStateFolderName = "VexaDigital";
inline constexpr std::string_view kLockFileName = "update-check.lock";
inline constexpr std::string_view kBranchFileName = "selected_branch";
inline constexpr std::string_view kDefaultBranch = "stable";
inline constexpr std::string_view kUserAgent = "VEXA-Updater/0.2.0";
inline constexpr std::string_view kBranchHeader = "x-branch";
inline constexpr std::string_view kUpdatePathPrefix = "/windows/x86_64/";
// Built in; VEXA_UPDATE_URL replaces it (tests point it at a local server).
inline constexpr std::string_view kDefaultUpdateBaseUrl = "https://updates.vexa-digital.invalid";
inline constexpr std::string_view kUpdateUrlEnv = "VEXA_UPDATE_URL";

enum ExitCode : int {
  kExitOk = 0,  // another instance runs, no newer version, or a toast was shown (or failed)
  kExitSilenced = 1,
  kExitFailed = 2,  // state folder or lock, version argument, request, reminder write
  kExitCooldown = 3,
};

struct UpdateCheckDurations {
  // Name resolution plus connect, and the whole request: the server has 10 s for each of
  // resolve, connect, send and receive.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{40'000};
  std::chrono::milliseconds toast_wait = kToastWait;
};

struct UpdateCheckContext {
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::KnownFolders> known_folders;
  std::shared_ptr<platform::ToastNotifier> toasts;
  std::string update_base_url = std::string(kDefaultUpdateBaseUrl);
  UpdateCheckDurations durations;
  WallClock clock = system_wall_clock;
  Sleep sleep = sleep_for_real;
  // Starts the log once the lock is held.
  std::function<void(platform::FileSystem&, const platform::WinPath&)> start_log = start_notifier_log;
};

// The value after the first argument that is exactly "--version"; `args` without the program
// name. Nullopt when there is none or it is empty.
[[nodiscard]] std::optional<std::string> find_version_argument(std::span<const std::string> args);

// The branch named by selected_branch's contents (nullopt: unreadable): the text trimmed of
// Unicode white space when it is valid UTF-8, non-empty and only ASCII letters, digits, "-",
// "." and "_"; "stable" otherwise. Rejected whole, never filtered, so it is always safe as a
// header value.
[[nodiscard]] std::string update_branch_from(std::optional<std::span<const std::uint8_t>> contents);

// base (without a trailing "/") + "/windows/x86_64/" + the version as one escaped path segment.
[[nodiscard]] std::string update_check_url(std::string_view base_url, std::string_view version);

[[nodiscard]] int run_update_check(std::span<const std::string> args, UpdateCheckContext& context);

}  // namespace vexa::notifier
