#pragma once
// Handing a verified update package to the system's installer (on Windows the package is an
// installer program, run so that it replaces this program once it has ended). The caller has
// checked the package's signature; this facility never checks or runs anything else.
// Errors: 5 when the package cannot be placed, 1223 when the user refuses the elevation.

#include <cstdint>
#include <span>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // `file_name`: the package's own name ("VEXA_1.3.0_x64-setup.exe"), a plain file name.
  [[nodiscard]] virtual WinResult<void> install(std::span<const std::uint8_t> package, std::string_view file_name) = 0;
};

}  // namespace vexa::platform
