#pragma once
// The process's Windows environment and its ANSI code page: environment-string expansion
// (ExpandEnvironmentStringsW), single variables (GetEnvironmentVariableW), the ANSI code page
// (GetACP) and the decoding of text in a code page's encoding (what MultiByteToWideChar does for
// that code page). Variable names compare without regard to letter case. Thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class SystemEnvironment {
 public:
  virtual ~SystemEnvironment() = default;
  // ExpandEnvironmentStringsW: writes the expansion of `source` with its terminating NUL into
  // `buffer` when it fits and returns the number of UTF-16 units the whole expansion needs
  // (terminator included), so a call with an empty buffer asks for the size; 0 when the call
  // fails. References to variables that are not set stay as written ("%NOPE%").
  [[nodiscard]] virtual std::uint32_t expand_environment_strings(std::u16string_view source,
                                                                 std::span<char16_t> buffer) = 0;
  // GetEnvironmentVariableW: the value as UTF-8, nullopt when the variable is not set.
  [[nodiscard]] virtual std::optional<std::string> variable(std::string_view name) = 0;
  // GetACP: 1252 on a Western European system, 1251 Cyrillic, 932 Japanese, 65001 UTF-8, ...
  [[nodiscard]] virtual std::uint32_t ansi_code_page() = 0;
  // `bytes` decoded from the encoding of that WHATWG label ("windows-1251", "Shift_JIS", "GBK",
  // "EUC-KR", "Big5", "UTF-8") to UTF-8; 1113 (no mapping) for bytes the encoding does not
  // define, 87 for a label this system does not know.
  [[nodiscard]] virtual WinResult<std::string> decode_text(std::string_view encoding_label,
                                                           std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace vexa::platform
