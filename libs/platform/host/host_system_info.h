#pragma once
// System facts of this machine as Windows tells them, with test handles in the host root:
//   <root>/system/ui_language   the user's UI language as a locale name ("de-DE"); when absent,
//                               from LANG ("en_US.UTF-8" -> "en-US"; unset, C or POSIX -> en-US).
//                               A name that is not a locale name fails with 87, as on Windows.
//   <root>/system/boot_time     a boot moment posed by a test (RFC 3339, UTC "Z"); when absent the
//                               boot time is the current time less the tick count. The tick count
//                               itself never jumps, so a test can stage "the PC restarted".
// `vexa_host.exe ui-language TEXT|clear` and `vexa_host.exe boot-time TEXT|clear` set them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/system_info.h"

namespace vexa::platform::host {

[[nodiscard]] std::filesystem::path ui_language_file(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path boot_time_file(const std::filesystem::path& root);

// The locale name LANG stands for.
[[nodiscard]] std::string locale_name_from_lang(std::string_view lang);
// True for a usable locale name: a language of 2 or 3 letters, then "-" parts of 1 to 8 letters
// or digits, 84 characters at most.
[[nodiscard]] bool is_locale_name(std::string_view name);
// "2026-12-15T08:12:03.456Z" (also without the fraction) as a time; nullopt when not of that form.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_utc_rfc3339(std::string_view text);

[[nodiscard]] std::shared_ptr<SystemInfo> make_system_info(const std::filesystem::path& root);

}  // namespace vexa::platform::host
