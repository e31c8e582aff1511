#pragma once
// System facts the desktop program reads: the user's default user-interface language as a locale
// name (GetUserDefaultUILanguage + LCIDToLocaleName, UTF-16 units, at most 84 of them) and the
// moment the system started (the current time less GetTickCount64). Thread-safe.

#include <chrono>
#include <functional>
#include <string>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // "en-US"; a language that has no locale name fails with the system's error (87).
  [[nodiscard]] virtual WinResult<std::u16string> user_default_ui_locale_name() = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point boot_time() = 0;
};

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits for it
// (CreateThread with a stack size, then a wait). Fails with the system's error when the thread
// cannot be started; an exception leaving `body` is passed on to the caller.
[[nodiscard]] WinResult<void> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                       const std::function<void()>& body);

}  // namespace vexa::platform
