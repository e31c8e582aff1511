/*
 * Copies an image chosen by the user into the saved-assets folder, or removes such a copy, and
 * answers the two commands for this. The commands check their arguments on the calling thread,
 * then pass the file work to a blocking task that resolves or rejects the invocation. Both
 * operations use the same folder and name prefix, so removal looks where copying saved.
 */
#include "src/customization/background_image.h"

#include <algorithm>
#include <array>

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/command_group.h"

namespace vexa::app::customization {
namespace {

// The size test comes first because std::equal reads as many bytes as the signature has. The cast
// matters where char is signed: 0x89 would otherwise compare as a negative number and never match.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The log gets the full text, while the caller gets only the short code.
void reject_with(const shell::Invocation& inv, std::string_view what, const BackgroundImageError& error) {
  log::warn(kBackgroundImageTarget, "{}{}", what, background_image_error_text(error));
  inv.reject(background_image_error_code(error));
}

}  // namespace

std::string background_image_error_text(const BackgroundImageError& error) {
  if (const auto* asset = std::get_if<SavedAssetError>(&error)) return saved_asset_error_text(*asset);
  return "the chosen file is not a JPEG, PNG, WebP, BMP, or GIF image";
}

std::string_view background_image_error_code(const BackgroundImageError& error) {
  if (const auto* asset = std::get_if<SavedAssetError>(&error)) return saved_asset_error_code(asset->kind);
  return "unsupported_image";
}

// Decides by leading bytes alone, not by the file's name. Input too short for a signature fails
// that test, so an empty file gives none.
std::optional<std::string_view> background_image_extension(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "jpg";
  if (starts_with(bytes, "GIF89a") || starts_with(bytes, "GIF87a")) return "gif";
  // RIFF is a container shared by other formats, and its bytes 4 to 7 hold a size, hence the
  // second test at offset 8.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "webp";
  if (starts_with(bytes, "BM")) return "bmp";
  return std::nullopt;
}

// Nothing is saved until the bytes are recognized, and the saved extension comes from them: PNG
// data chosen as photo.jpg is stored as png.
std::expected<std::string, BackgroundImageError> copy_background_image(platform::FileSystem& files,
                                                                       platform::KnownFolders& folders,
                                                                       std::string_view path) {
  auto folder = saved_assets_dir(folders);
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_chosen_file(files, platform::WinPath(path), kBackgroundImageLimitBytes);
  if (!bytes) return std::unexpected(bytes.error());
  const auto extension = background_image_extension(*bytes);
  if (!extension) return std::unexpected(UnsupportedImage{});
  auto saved = save_asset(files, *folder, kBackgroundImagePrefix, *extension, *bytes);
  if (!saved) return std::unexpected(saved.error());
  return std::move(*saved);
}

std::expected<void, BackgroundImageError> remove_background_image(platform::FileSystem& files,
                                                                  platform::KnownFolders& folders,
                                                                  std::string_view path) {
  auto folder = saved_assets_dir(folders);
  if (!folder) return std::unexpected(folder.error());
  // `path` is passed on as given, together with the folder and prefix it is to be judged by.
  if (auto removed = remove_saved_asset(files, *folder, kBackgroundImagePrefix, path); !removed)
    return std::unexpected(removed.error());
  return {};
}

// The early rejections must come before the task is built, since `inv` is moved into it. The task
// captures the file services themselves rather than `app`, which is local to this call.
void copy_background_image_command(shell::Invocation inv) {
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  (void)(*app)->runtime->spawn_blocking([inv = std::move(inv), path = std::move(*path), files = (*app)->platform.files,
                                         folders = (*app)->platform.known_folders] {
    auto copied = copy_background_image(*files, *folders, path);
    if (!copied) return reject_with(inv, "failed to save background image: ", copied.error());
    inv.resolve(json::Value(*copied));
  });
}

void remove_background_image_command(shell::Invocation inv) {
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  (void)(*app)->runtime->spawn_blocking([inv = std::move(inv), path = std::move(*path), files = (*app)->platform.files,
                                         folders = (*app)->platform.known_folders] {
    auto removed = remove_background_image(*files, *folders, path);
    if (!removed) return reject_with(inv, "failed to remove background image: ", removed.error());
    // Removal has no value to report, so success is a null result.
    inv.resolve_null();
  });
}

}  // namespace vexa::app::customization
