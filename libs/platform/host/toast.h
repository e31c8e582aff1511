#pragma once
// Toasts on this machine: every shown toast is a row of `<root>/toasts.db` (application id, tag,
// group, document, showing process, state), so a test, or a person, can see what the programs
// showed and act as the user: dismiss a toast with a reason or click it. A shown toast's handle
// polls its row and hands such an event to the toast's handler on the handle's own thread, as
// Windows calls handlers on a thread of its choosing. Tests can also make the platform refuse an
// application identity, as Windows does for one that is not registered.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/toast.h"

namespace vexa::platform::host {

inline constexpr std::chrono::milliseconds kToastPollInterval{20};

enum class ToastState : std::uint8_t {
  Shown,
  Dismissed,
  Activated,
  Replaced,  // a later toast of the same application, tag and group took its place
};

struct ToastRecord {
  std::int64_t id = 0;
  std::string app_id;
  std::string tag;
  std::string group;
  std::string xml;
  std::int64_t pid = 0;
  ToastState state = ToastState::Shown;
  std::optional<ToastDismissalReason> reason;
  std::string activation_arguments;
  // The showing process has handed the dismissal or activation to its handler.
  bool delivered = false;
};

[[nodiscard]] std::unique_ptr<ToastNotifier> make_toast_notifier(
    const std::filesystem::path& root, std::chrono::milliseconds poll_interval = kToastPollInterval);

// The user's side of the notification centre, for tests and tools.
class ToastCenter {
 public:
  explicit ToastCenter(std::filesystem::path root);

  // Oldest first.
  [[nodiscard]] WinResult<std::vector<ToastRecord>> list() const;
  // Only a toast still shown can be dismissed or activated; false when it is not.
  // A nullopt reason stands for an event without readable arguments.
  [[nodiscard]] WinResult<bool> dismiss(std::int64_t id, std::optional<ToastDismissalReason> reason);
  [[nodiscard]] WinResult<bool> activate(std::int64_t id, std::string_view arguments = {});
  // Later `show` calls for `app_id` fail with `hresult` (default: identity not registered).
  [[nodiscard]] WinResult<void> refuse_app(std::string_view app_id,
                                           std::uint32_t hresult = toast_hresult::kElementNotFound);

 private:
  std::filesystem::path root_;
};

}  // namespace vexa::platform::host
