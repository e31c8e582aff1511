#pragma once
// The user's own background pictures: `copy_background_image` {path} keeps a private copy of a
// chosen picture in the saved assets (saved_assets.h) and answers the copy's path;
// `remove_background_image` {path} deletes one.
//
// A picture is recognised by its leading bytes alone and never decoded: PNG, JPEG, GIF (87a and
// 89a), WebP (RIFF....WEBP) and BMP ("BM"); the copy's extension is the recognised format's,
// whatever the chosen name says. At most 10,485,760 bytes.
//
// Failures answer a code after one WARN line under VEXA::customization::background_image:
// "unreadable_file", "file_too_large", "save_failed", "unsupported_image" (remove: "save_failed",
// "not_a_saved_file", "remove_failed"). File work runs on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "libs/shell/invocation.h"
#include "src/customization/saved_assets.h"

namespace vexa::app::customization {

inline constexpr std::string_view kBackgroundImagePrefix = "background_image_";
inline constexpr std::uint64_t kBackgroundImageLimitBytes = 10'485'760;
inline constexpr std::string_view kBackgroundImageTarget = "VEXA::customization::background_image";

struct UnsupportedImage {
  friend bool operator==(const UnsupportedImage&, const UnsupportedImage&) = default;
};
using BackgroundImageError = std::variant<SavedAssetError, UnsupportedImage>;

[[nodiscard]] std::string background_image_error_text(const BackgroundImageError& error);
[[nodiscard]] std::string_view background_image_error_code(const BackgroundImageError& error);

// "png", "jpg", "gif", "webp" or "bmp"; none for anything else.
[[nodiscard]] std::optional<std::string_view> background_image_extension(std::span<const std::uint8_t> bytes);

// The command bodies (blocking); copy answers the saved path.
[[nodiscard]] std::expected<std::string, BackgroundImageError> copy_background_image(platform::FileSystem& files,
                                                                                     platform::KnownFolders& folders,
                                                                                     std::string_view path);
[[nodiscard]] std::expected<void, BackgroundImageError> remove_background_image(platform::FileSystem& files,
                                                                                platform::KnownFolders& folders,
                                                                                std::string_view path);

void copy_background_image_command(shell::Invocation inv);
void remove_background_image_command(shell::Invocation inv);

}  // namespace vexa::app::customization
