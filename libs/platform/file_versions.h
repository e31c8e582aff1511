#pragma once
// A file's version-information block (GetFileVersionInfoSizeW, GetFileVersionInfoW): the bytes of
// its RT_VERSION resource, which ver_query_value (version_resource.h) reads. Paths are UTF-16
// texts ending in their NUL. Errors: 2 missing file, 193 not an executable image, 1813 no version
// resource. Thread-safe.

#include <cstdint>
#include <span>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class FileVersions {
 public:
  virtual ~FileVersions() = default;
  [[nodiscard]] virtual WinResult<std::uint32_t> get_file_version_info_size(std::u16string_view path) = 0;
  // Fills `buffer` with the block's first buffer.size() bytes.
  [[nodiscard]] virtual WinResult<void> get_file_version_info(std::u16string_view path,
                                                              std::span<std::uint8_t> buffer) = 0;
};

}  // namespace vexa::platform
