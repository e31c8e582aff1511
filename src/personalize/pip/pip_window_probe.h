#pragma once
// Finding picture-in-picture windows: which titles and windows count as picture-in-picture, the
// label a window is shown with, the reading of one window and the listing of every likely one in
// list order (likely first, smaller area first, then process name and title, ASCII case ignored).
// Nothing here takes a lock.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/processes.h"
#include "src/personalize/pip/pip_windows.h"

namespace vexa::app::personalize {

// The windows found by one enumeration and the owner names looked up so far (nullopt: none).
struct PipEnumContext {
  std::vector<PipWindow> windows;
  std::map<std::uint32_t, std::optional<std::string>> names_by_pid;
};

[[nodiscard]] bool is_pip_title(std::string_view title);
[[nodiscard]] bool is_likely_pip(const PipWindow& window);
// The file stem of an image path's last component, ASCII lower-cased ("C:\\x\\Chrome.exe": "chrome").
[[nodiscard]] std::string image_stem_lower(std::string_view path);
// The owner's image stem through the process facility; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> process_name_for_pid(platform::Processes& processes, std::uint32_t pid);
[[nodiscard]] std::string format_pip_display(std::string_view title, std::string_view process_name, std::int32_t width,
                                             std::int32_t height, bool likely_pip);

// With a context the listing's filters apply (topmost, not maximised, size or title, likely).
[[nodiscard]] std::optional<PipWindow> inspect_pip_window(PipServices& pip, std::uint64_t hwnd,
                                                          PipEnumContext* context);
// Starts the background threads on its first call (when the program's services run them).
[[nodiscard]] std::expected<std::vector<PipWindow>, PipFault> enumerate_pip_windows(PipServices& pip);
// The listing itself, without the one-time start.
[[nodiscard]] std::expected<std::vector<PipWindow>, PipFault> list_likely_pip_windows(PipServices& pip);

}  // namespace vexa::app::personalize
