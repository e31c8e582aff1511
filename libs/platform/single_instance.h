#pragma once
// One running instance of a program per user: the first start claims the program's identity and
// receives messages; a later start finds that instance and hands it one message (its arguments,
// say). On Windows a named mutex claims and a hidden message window receives (WM_COPYDATA).
//
// `claim` gives 183 while another process of the same user holds the identity. `deliver` gives 2
// when no instance receives under that identity (none runs, or it holds the identity but has not
// started receiving yet), so a caller retries for a while. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

// The first instance's hold on the identity; released when destroyed. Messages reach the
// handler on a thread of the facility's own, one at a time, never after the claim is gone.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
};

// Messages are at most this long; longer ones give 87 without being sent.
inline constexpr std::size_t kMaxInstanceMessageBytes = 1024 * 1024;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  [[nodiscard]] virtual WinResult<std::unique_ptr<InstanceClaim>> claim(
      std::string_view identity, std::function<void(std::string message)> on_message) = 0;
  [[nodiscard]] virtual WinResult<void> deliver(std::string_view identity, std::string_view message) = 0;
};

}  // namespace vexa::platform
