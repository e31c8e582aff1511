#pragma once
// The update toast: one toast under the desktop program's application identity whose click opens
// "vexa://update-available", shown for a fixed wait during which the user's dismissal is stored
// as a cooldown (three days when the user closed it, one day otherwise). A click stores nothing:
// the one-day reminder stored before the toast stays. Logs under `vexa_update_check`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/toast.h"
#include "notifier/state.h"

namespace vexa::notifier {

inline constexpr std::string_view kToastAppId = "com.vexa-digital-llc.vexa";
inline constexpr std::string_view kToastTag = "update-available";
inline constexpr std::string_view kToastGroup = "vexa-updater";
inline constexpr std::string_view kToastDocument =
    R"(<toast activationType="protocol" launch="vexa://update-available" duration="long">)"
    R"(<visual><binding template="ToastGeneric"><text>Update available</text>)"
    R"(<text>A new VEXA version is ready. Click to open and install.</text></binding></visual></toast>)";
inline constexpr std::chrono::milliseconds kToastWait{25'000};

// Whole seconds since the Unix epoch; nullopt when the clock lies before it.
using WallClock = std::function<std::optional<std::uint64_t>()>;
[[nodiscard]] std::optional<std::uint64_t> system_wall_clock();

using Sleep = std::function<void(std::chrono::milliseconds)>;
// Blocks the calling thread for the whole duration.
void sleep_for_real(std::chrono::milliseconds duration);

// The toast's dismissal handler; holds the state folder (and so the lock) while the platform
// holds it. Agile: runs on whatever thread the platform delivers the event on.
class UpdateToastHandler final : public platform::ToastEventHandler {
 public:
  UpdateToastHandler(std::shared_ptr<platform::FileSystem> files, std::shared_ptr<const StateFolder> state_folder,
                     WallClock clock);
  void on_dismissed(std::optional<platform::ToastDismissalReason> reason) override;

 private:
  std::shared_ptr<platform::FileSystem> files_;
  std::shared_ptr<const StateFolder> state_folder_;
  WallClock clock_;
};

// The cooldown a dismissal stores.
[[nodiscard]] std::uint64_t dismissal_cooldown(std::optional<platform::ToastDismissalReason> reason);

struct ToastError {
  std::uint32_t hresult;
  std::string text;  // "<message> (0x80070490)"
};

// Shows the toast and waits `wait` with `sleep` so that a dismissal reaches the handler while
// the process runs; the first platform error otherwise (and then no wait).
[[nodiscard]] std::expected<void, ToastError> show_update_toast(platform::ToastNotifier& notifier,
                                                                std::shared_ptr<platform::FileSystem> files,
                                                                std::shared_ptr<const StateFolder> state_folder,
                                                                WallClock clock, const Sleep& sleep,
                                                                std::chrono::milliseconds wait = kToastWait);

}  // namespace vexa::notifier
