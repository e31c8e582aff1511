// Fuzz target: the shortcut (.lnk) reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "src/installed_apps/scanners/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ansi = [](std::span<const std::uint8_t> text) { return std::string(text.begin(), text.end()); };
  (void)vexa::app::installed_apps::parse_shell_link(std::span<const std::uint8_t>(data, size), ansi);
  return 0;
}
