#pragma once
// The user's own interface fonts: `copy_custom_font` {path} checks a chosen font and keeps a
// private copy in the saved assets (saved_assets.h); `remove_custom_font` {path} deletes one.
//
// A font is recognised by its first four bytes (00 01 00 00 "ttf", "OTTO" "otf"; collections,
// WOFF and the rest are refused), must open as one face and must cover the Latin alphabet in one
// case. Its answer, `CustomFontInfo` {path, name, weightMin, weightMax, italic}: the name by name
// ID 16 for a variable font (4 otherwise), then 1; the weights from the "wght" axis (its default
// included, rounded half away from zero, held to 1..1000), else the OS/2 weight class in 1..1000,
// else 400; italic from the OS/2 selection flags, else a non-zero post italic angle.
//
// Failures answer a code after one WARN line under VEXA::customization::custom_font:
// "unreadable_file", "file_too_large", "save_failed", "unsupported_font", "font_without_letters"
// (remove: "save_failed", "not_a_saved_file", "remove_failed"). File work runs on the blocking
// pool; every check runs before anything is written.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "libs/json/value.h"
#include "libs/shell/invocation.h"
#include "src/customization/saved_assets.h"

namespace vexa::app::customization {

inline constexpr std::string_view kCustomFontPrefix = "custom_font_";
inline constexpr std::uint64_t kCustomFontLimitBytes = 33'554'432;
inline constexpr std::string_view kCustomFontTarget = "VEXA::customization::custom_font";

enum class FontRefusal : std::uint8_t { UnsupportedFont, FontWithoutLetters };
using CustomFontError = std::variant<SavedAssetError, FontRefusal>;

[[nodiscard]] std::string custom_font_error_text(const CustomFontError& error);
[[nodiscard]] std::string_view custom_font_error_code(const CustomFontError& error);

// What the checks found in a font's bytes.
struct FontFacts {
  std::string_view extension;  // "ttf" or "otf"
  std::optional<std::string> name;
  std::uint16_t weight_min = 400;
  std::uint16_t weight_max = 400;
  bool italic = false;
  friend bool operator==(const FontFacts&, const FontFacts&) = default;
};
[[nodiscard]] std::expected<FontFacts, FontRefusal> inspect_custom_font(std::span<const std::uint8_t> bytes);

struct CustomFontInfo {
  std::string path;
  FontFacts facts;
};
// {"path","name","weightMin","weightMax","italic"} in that order.
[[nodiscard]] json::Value custom_font_info_json(const CustomFontInfo& info);

// The command bodies (blocking).
[[nodiscard]] std::expected<CustomFontInfo, CustomFontError> copy_custom_font(platform::FileSystem& files,
                                                                              platform::KnownFolders& folders,
                                                                              std::string_view path);
[[nodiscard]] std::expected<void, CustomFontError> remove_custom_font(platform::FileSystem& files,
                                                                      platform::KnownFolders& folders,
                                                                      std::string_view path);

void copy_custom_font_command(shell::Invocation inv);
void remove_custom_font_command(shell::Invocation inv);

}  // namespace vexa::app::customization
