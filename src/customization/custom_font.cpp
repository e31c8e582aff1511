/*
 * Checks a font file picked by the user, stores a private copy of it and deletes such copies
 * again. A command reads its arguments and hands the file work to the blocking pool, where the
 * copy body finds the assets folder, reads the bytes, inspects them and only then saves them.
 * Inspection goes from the cheapest test to the table queries, and its facts travel with the saved
 * path into the JSON answer. Storage failures and font refusals share one variant, which supplies
 * both the log text and the answered code.
 */
#include "src/customization/custom_font.h"

#include <algorithm>
#include <cmath>

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/command_group.h"
#include "src/customization/font_face.h"

namespace vexa::app::customization {
namespace {

constexpr std::uint16_t kTypographicFamilyName = 16;
constexpr std::uint16_t kFullFontName = 4;
constexpr std::uint16_t kFontFamilyName = 1;
constexpr std::uint16_t kDefaultWeight = 400;

// Rounds before clamping: 350.5 gives 351, 0.4 gives 1 and 1000.5 gives 1000. The clamp must
// precede the cast, because converting an out-of-range double to uint16_t is undefined.
std::uint16_t css_weight(float value) {
  const double rounded = std::round(static_cast<double>(value));  // halves away from zero
  return static_cast<std::uint16_t>(std::clamp(rounded, 1.0, 1000.0));
}

// Reads two bytes without a bounds check, so callers must first know that at + 1 lies inside the
// span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::optional<std::string_view> font_extension(std::span<const std::uint8_t> bytes) {
  // The comparisons below read four bytes, so shorter input, an empty file included, must leave
  // here.
  if (bytes.size() < 4) return std::nullopt;
  static constexpr std::uint8_t kTrueType[] = {0x00, 0x01, 0x00, 0x00};
  if (std::equal(bytes.begin(), bytes.begin() + 4, kTrueType)) return "ttf";
  if (std::equal(bytes.begin(), bytes.begin() + 4, "OTTO")) return "otf";
  return std::nullopt;
}

// One WARN line, then the error's code as the answer.
void reject_with(const shell::Invocation& inv, std::string_view what, const CustomFontError& error) {
  log::warn(kCustomFontTarget, "{}{}", what, custom_font_error_text(error));
  inv.reject(custom_font_error_code(error));
}

}  // namespace

std::string custom_font_error_text(const CustomFontError& error) {
  if (const auto* asset = std::get_if<SavedAssetError>(&error)) return saved_asset_error_text(*asset);
  return std::get<FontRefusal>(error) == FontRefusal::UnsupportedFont
             ? "the chosen file is not a TrueType or OpenType font"
             : "the chosen font has no glyphs for the Latin alphabet";
}

std::string_view custom_font_error_code(const CustomFontError& error) {
  if (const auto* asset = std::get_if<SavedAssetError>(&error)) return saved_asset_error_code(asset->kind);
  return std::get<FontRefusal>(error) == FontRefusal::UnsupportedFont ? "unsupported_font" : "font_without_letters";
}

std::expected<FontFacts, FontRefusal> inspect_custom_font(std::span<const std::uint8_t> bytes) {
  const auto extension = font_extension(bytes);
  if (!extension) return std::unexpected(FontRefusal::UnsupportedFont);
  auto face = FontFace::open(bytes);
  if (!face) return std::unexpected(FontRefusal::UnsupportedFont);
  // A font without a cmap table yields a map with no subtables, so it is refused here as
  // FontWithoutLetters and not as UnsupportedFont.
  if (!font_has_latin_letters(UnicodeCharacterMap(face->table(font_tag("cmap")))))
    return std::unexpected(FontRefusal::FontWithoutLetters);

  FontFacts facts{.extension = *extension};
  const auto fvar = face->table(font_tag("fvar"));
  const auto axis = fvar ? font_weight_axis(*fvar) : std::nullopt;
  const auto os2 = face->table(font_tag("OS/2"));
  if (const auto names = face->table(font_tag("name"))) {
    // The ID depends on `axis`, so the fvar lookup has to come first. When neither this ID nor ID
    // 1 gives text, the name stays empty and the font is still accepted.
    facts.name = font_name_for_id(*names, axis ? kTypographicFamilyName : kFullFontName);
    if (!facts.name) facts.name = font_name_for_id(*names, kFontFamilyName);
  }
  if (axis) {
    facts.weight_min = css_weight(axis->minimum);
    facts.weight_max = css_weight(axis->maximum);
  } else {
    // The weight class sits in bytes 4 and 5, hence the minimum size of 6.
    std::uint16_t weight = os2 && os2->size() >= 6 ? be16(*os2, 4) : kDefaultWeight;
    // A class out of range is replaced, not clamped: 0 and 1200 both become 400, whereas an axis
    // limit of 1200 becomes 1000.
    if (weight < 1 || weight > 1000) weight = kDefaultWeight;
    facts.weight_min = facts.weight_max = weight;
  }
  // Bit 0 of the flags in bytes 62 and 63 marks italic. A clear bit does not settle the matter:
  // the post table is still asked.
  if (os2 && os2->size() >= 64 && (be16(*os2, 62) & 1) != 0) {
    facts.italic = true;
  } else if (const auto post = face->table(font_tag("post")); post && post->size() >= 8) {
    // The angle is a signed 32-bit fixed-point number, so any non-zero byte means a slant,
    // whichever way it leans.
    facts.italic = (*post)[4] != 0 || (*post)[5] != 0 || (*post)[6] != 0 || (*post)[7] != 0;
  }
  return facts;
}

json::Value custom_font_info_json(const CustomFontInfo& info) {
  json::Value out = json::Value::object();
  out["path"] = info.path;
  out["name"] = info.facts.name ? json::Value(*info.facts.name) : json::Value(nullptr);
  out["weightMin"] = info.facts.weight_min;
  out["weightMax"] = info.facts.weight_max;
  out["italic"] = info.facts.italic;
  return out;
}

std::expected<CustomFontInfo, CustomFontError> copy_custom_font(platform::FileSystem& files,
                                                                platform::KnownFolders& folders,
                                                                std::string_view path) {
  auto folder = saved_assets_dir(folders);
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_chosen_file(files, platform::WinPath(path), kCustomFontLimitBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto facts = inspect_custom_font(*bytes);
  if (!facts) return std::unexpected(facts.error());
  auto saved = save_asset(files, *folder, kCustomFontPrefix, facts->extension, *bytes);
  if (!saved) return std::unexpected(saved.error());
  // `extension` views a string literal from font_extension, so it stays valid after the font's
  // bytes are freed.
  return CustomFontInfo{std::move(*saved), std::move(*facts)};
}

std::expected<void, CustomFontError> remove_custom_font(platform::FileSystem& files, platform::KnownFolders& folders,
                                                        std::string_view path) {
  auto folder = saved_assets_dir(folders);
  if (!folder) return std::unexpected(folder.error());
  // The prefix limits deletion to fonts: a background picture's copy in the same folder is refused
  // as NotSaved.
  if (auto removed = remove_saved_asset(files, *folder, kCustomFontPrefix, path); !removed)
    return std::unexpected(removed.error());
  return {};
}

// Both arguments are checked before `inv` moves into the task, because rejecting here still needs
// it. The task owns its path and captures no reference to this frame, which may be gone when it
// runs.
void copy_custom_font_command(shell::Invocation inv) {
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  (void)(*app)->runtime->spawn_blocking([inv = std::move(inv), path = std::move(*path), files = (*app)->platform.files,
                                         folders = (*app)->platform.known_folders] {
    auto copied = copy_custom_font(*files, *folders, path);
    if (!copied) return reject_with(inv, "failed to save custom font: ", copied.error());
    inv.resolve(custom_font_info_json(*copied));
  });
}

void remove_custom_font_command(shell::Invocation inv) {
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  (void)(*app)->runtime->spawn_blocking([inv = std::move(inv), path = std::move(*path), files = (*app)->platform.files,
                                         folders = (*app)->platform.known_folders] {
    auto removed = remove_custom_font(*files, *folders, path);
    if (!removed) return reject_with(inv, "failed to remove custom font: ", removed.error());
    // A copy that was already gone ends here too, since remove_saved_asset counts it as removed.
    inv.resolve_null();
  });
}

}  // namespace vexa::app::customization
