/*
 * Extracts cleaned-up strings from version-information blocks and works out whether a policy text
 * hides the Settings home page.
 */
#include "src/personalize/system_texts.h"

#include <algorithm>

#include <fmt/core.h>

#include "libs/platform/utf16.h"
#include "libs/platform/version_resource.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/white_space.h"

namespace vexa::app {

std::optional<std::string> query_version_string(std::span<const std::uint8_t> version_block, std::uint16_t language,
                                                std::uint16_t code_page, std::string_view key) {
  // Both numbers need four hex digits: 0x0409 and 1200 give "040904b0".
  const std::string path = fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", language, code_page, key);
  const auto value = platform::ver_query_value(version_block, platform::utf8_to_utf16(path));
  if (!value) return std::nullopt;
  // The declared length is capped by the bytes present: length 10 with 12 bytes reads 6 units.
  const std::size_t available = std::min<std::size_t>(value->length, value->data.size() / 2);
  std::u16string units = platform::utf16_from_le_bytes(value->data.first(available * 2));
  // Without a NUL, find gives npos and the whole text stays.
  units.resize(std::min(units.size(), units.find(u'\0')));  // up to the first NUL
  const std::string text = platform::utf16_to_utf8(units);
  const std::string_view trimmed = vexa::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool settings_policy_hides_home(std::string_view policy) {
  const std::size_t colon = policy.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view mode = policy.substr(0, colon);
  std::string_view pages = policy.substr(colon + 1);
  bool found = false;
  while (!found) {
    // On the last page npos makes substr take the rest, and the loop ends below.
    const std::size_t semicolon = pages.find(';');
    found = platform::iequals(vexa::text::trim_white_space(pages.substr(0, semicolon)), "home");
    if (semicolon == std::string_view::npos) break;
    pages.remove_prefix(semicolon + 1);
  }
  // The mode is not trimmed, unlike the pages; an unknown mode hides nothing.
  if (platform::iequals(mode, "showonly")) return !found;
  if (platform::iequals(mode, "hide")) return found;
  return false;
}

}  // namespace vexa::app
