#pragma once
// The refusal of a command whose area lacks an object the command needs (a program or a test that
// did not hand it over), or of a name an area's handler does not serve; shared by the router and
// the areas' handlers.

#include <string_view>

#include "libs/shell/invocation.h"

namespace vexa::app {

inline constexpr std::string_view kNotAvailable = "not_available";

// Answers "not_available" for every invocation; the handler of a group whose area is missing.
[[nodiscard]] inline bool answer_not_available(shell::Invocation inv) {
  inv.reject(kNotAvailable);
  return true;
}

}  // namespace vexa::app
