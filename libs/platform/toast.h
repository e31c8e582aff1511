#pragma once
// Toast notifications (Windows.UI.Notifications): show one toast document under an application
// identity with a tag and group, and receive its dismissal or activation while it is alive.
//
// Errors carry HRESULTs in `WinError::code`, as the Windows Runtime calls behind this facility
// return them. A shown toast is a handle: while it lives, the platform may call its handler on a
// thread of its own choosing (the handler must be agile, may run while the owner sleeps, and
// must not block for long); once the handle is destroyed no further event reaches the handler.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

// HRESULTs of this facility.
namespace toast_hresult {
inline constexpr std::uint32_t kElementNotFound = 0x80070490;  // application identity not registered
inline constexpr std::uint32_t kInvalidArg = 0x80070057;       // empty identity, not a toast document
inline constexpr std::uint32_t kFail = 0x80004005;             // the notification platform failed
}  // namespace toast_hresult

// ToastDismissalReason, with the platform's numbers.
enum class ToastDismissalReason : std::int32_t {
  UserCanceled = 0,
  ApplicationHidden = 1,
  TimedOut = 2,
};

struct ToastRequest {
  std::string app_id;  // the application user model id the notifier is created for
  std::string xml;     // the toast document
  std::string tag;
  std::string group;
};

class ToastEventHandler {
 public:
  virtual ~ToastEventHandler() = default;
  // `reason` is nullopt when the event came without arguments or its reason could not be read.
  virtual void on_dismissed(std::optional<ToastDismissalReason> reason) = 0;
  // A click on the toast's body; for protocol activation the platform itself opens the launch URI.
  virtual void on_activated(std::string_view arguments) { (void)arguments; }
};

// A shown toast; destroying it releases the notification (and with it the event delivery).
class ShownToast {
 public:
  virtual ~ShownToast() = default;
};

class ToastNotifier {
 public:
  virtual ~ToastNotifier() = default;
  // Loads the document, creates the notification with tag and group, registers `handler` for
  // its events, creates the notifier for `app_id` and shows it; the first failing step's HRESULT.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ShownToast>> show(const ToastRequest& request,
                                                                    std::shared_ptr<ToastEventHandler> handler) = 0;
};

}  // namespace vexa::platform
