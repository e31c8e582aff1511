#pragma once
// Handing things to the user's own programs (ShellExecute): a URL to its default handler, a file
// shown selected in the file manager. Errors: 2 when a path does not exist, 1155 when nothing
// handles the URL's scheme. Thread-safe.

#include <string_view>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  [[nodiscard]] virtual WinResult<void> open_url(std::string_view url) = 0;
  [[nodiscard]] virtual WinResult<void> reveal_in_folder(const WinPath& path) = 0;
};

}  // namespace vexa::platform
