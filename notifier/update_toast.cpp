#include "notifier/update_toast.h"

#include <chrono>
#include <thread>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::notifier {
namespace {

constexpr std::string_view kLogTarget = "vexa_update_check";
// The text the platform's clock gives for a time before the Unix epoch.
constexpr std::string_view kClockBeforeEpochText = "second time provided was later than self";

}  // namespace

std::optional<std::uint64_t> system_wall_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

void sleep_for_real(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t dismissal_cooldown(std::optional<platform::ToastDismissalReason> reason) {
  return reason == platform::ToastDismissalReason::UserCanceled ? kDismissedCooldownSeconds : kStandardCooldownSeconds;
}

UpdateToastHandler::UpdateToastHandler(std::shared_ptr<platform::FileSystem> files,
                                       std::shared_ptr<const StateFolder> state_folder, WallClock clock)
    : files_(std::move(files)), state_folder_(std::move(state_folder)), clock_(std::move(clock)) {}

void UpdateToastHandler::on_dismissed(std::optional<platform::ToastDismissalReason> reason) {
  const std::uint64_t cooldown = dismissal_cooldown(reason);
  const auto now = clock_();
  if (!now) {
    log::warn(kLogTarget, "failed to get current time during toast dismissal: {}", kClockBeforeEpochText);
    return;
  }
  if (auto written = write_snooze_state(*files_, state_folder_->path, SnoozeState{*now, cooldown}); !written)
    log::error(kLogTarget, "failed to persist toast dismissal cooldown: {}", written.error().text);
}

std::expected<void, ToastError> show_update_toast(platform::ToastNotifier& notifier,
                                                  std::shared_ptr<platform::FileSystem> files,
                                                  std::shared_ptr<const StateFolder> state_folder, WallClock clock,
                                                  const Sleep& sleep, std::chrono::milliseconds wait) {
  const platform::ToastRequest request{std::string(kToastAppId), std::string(kToastDocument), std::string(kToastTag),
                                       std::string(kToastGroup)};
  auto handler = std::make_shared<UpdateToastHandler>(std::move(files), std::move(state_folder), std::move(clock));
  auto shown = notifier.show(request, std::move(handler));
  if (!shown) {
    const auto error = shown.error();
    return std::unexpected(ToastError{error.code, platform::windows_error_text(error)});
  }
  // The notification stays alive for the wait, so a dismissal meanwhile reaches the handler.
  sleep(wait);
  return {};
}

}  // namespace vexa::notifier
