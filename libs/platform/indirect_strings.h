#pragma once
// SHLoadIndirectString: the text an indirect resource reference stands for ("@%SystemRoot%\x.dll,-101",
// "@{<package full name>?ms-resource://<name>/Resources/<key>}"). A reference whose resource cannot be
// found fails as Windows does: 0x80070716 (ERROR_RESOURCE_NAME_NOT_FOUND as an HRESULT) for a module
// reference, 0x80073B17 (ERROR_MRM_NAMED_RESOURCE_NOT_FOUND) for a package resource. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kResourceNameNotFoundHresult = 0x80070716u;
inline constexpr std::uint32_t kPackageResourceNotFoundHresult = 0x80073B17u;

class IndirectStrings {
 public:
  virtual ~IndirectStrings() = default;
  // The resolved text, at most `max_units` UTF-16 units (the caller's buffer, NUL included).
  [[nodiscard]] virtual WinResult<std::string> load_indirect_string(std::string_view reference,
                                                                    std::size_t max_units) = 0;
};

}  // namespace vexa::platform
