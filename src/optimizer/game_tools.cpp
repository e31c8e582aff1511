#include "src/optimizer/game_tools.h"

#include <algorithm>

#include <fmt/core.h>

#include "libs/platform/win_path.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/unscramble.h"
#include "src/app/data_folder.h"
#include "src/app/own_data.h"
#include "src/core_director/builtin_catalog.h"
#include "src/core_director/recommended_profiles.h"

namespace vexa::app::optimizer {
namespace {

// The launchers inside the game folder, by install kind.
inline constexpr auto kPearlAbyssLauncher = scramble(kDesktopKey, "Launcher\\BlackDesert.exe");  // 24 characters
inline constexpr auto kFourGameLauncher = scramble(kDesktopKey, "BlackDesertGame.exe");          // 19
inline constexpr auto kDefaultLauncher = scramble(kDesktopKey, "BlackDesertLauncher.exe");       // 23

// Characters Windows refuses in file names other than the separators and the drive colon; any of
// them would end the quoted folder or redirect the elevated command.
bool valid_game_path(std::string_view path) {
  if (path.empty()) return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*') return false;
  }
  return true;
}

// "%" is the command prompt's variable marker even inside quotes; "%%" is a literal one.
std::string batch_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::string lower_hex(codec::u128 value) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

std::expected<std::string, std::string_view> affinity_batch_text(std::string_view game, std::string_view game_path,
                                                                 const std::optional<core_director::CpuFacts>& cpu,
                                                                 std::span<const system::NamedCpuMask> named_masks) {
  const std::string lowered = unicode_lower(game_path);
  if (game != kSupportedGame) return std::unexpected(kUnknownGame);
  if (!valid_game_path(game_path)) return std::unexpected(kInvalidGamePath);
  const bool steam = lowered.find("steam") != std::string::npos;
  std::string executable;
  if (lowered.find("pearl-abyss-launcher") != std::string::npos)
    executable = unscramble_str(kDesktopKey, kPearlAbyssLauncher);
  else if (lowered.find("4game") != std::string::npos)
    executable = unscramble_str(kDesktopKey, kFourGameLauncher);
  else
    executable = unscramble_str(kDesktopKey, kDefaultLauncher);
  const std::string target = fmt::format("\"{}\"{}", executable, steam ? " -Steam" : "");

  if (!cpu) return std::unexpected(kNoAffinity);
  auto catalog =
      core_director::read_recommended_profile_catalog_text(core_director::builtin_recommended_profile_catalog());
  if (!catalog) return std::unexpected(kNoAffinity);
  auto profile = catalog->profiles.find(std::string(kGameProfileKey));
  if (profile == catalog->profiles.end()) return std::unexpected(kNoAffinity);
  auto choice = core_director::first_recommended_mask(profile->second.rules, *cpu, named_masks);
  if (!choice || choice->mask == 0) return std::unexpected(kNoAffinity);

  constexpr std::string_view kEol = "\r\n";
  std::string text;
  for (std::string_view line :
       {std::string_view("chcp 65001 >nul || exit /b 1"), std::string_view("net session >nul 2>&1"),
        std::string_view("if %errorlevel% neq 0 ("),
        std::string_view("    powershell -Command \"Start-Process -FilePath '%~f0' -Verb RunAs\""),
        std::string_view("    exit /b"), std::string_view(")")}) {
    text += line;
    text += kEol;
  }
  text += fmt::format("cd /d \"{}\" || exit /b 1{}", batch_literal(game_path), kEol);
  text += fmt::format("Start \"\" /affinity 0x{} {}{}", lower_hex(choice->mask), target, kEol);
  return text;
}

std::expected<void, std::string> build_affinity_batch_file(platform::FileSystem& files, std::string_view game,
                                                           std::string_view game_path, std::string_view output_path,
                                                           const std::optional<core_director::CpuFacts>& cpu,
                                                           std::span<const system::NamedCpuMask> named_masks,
                                                           const OwnData& own) {
  // The destination is judged first: a refusal, or a folder where the file would go, says so
  // whatever else is wrong; a folder that cannot be opened fails where the file is created.
  auto destination = open_destination(files, platform::WinPath(output_path), own);
  if (!destination && destination.error().kind != DestinationError::Kind::System)
    return std::unexpected(std::move(destination.error().text));
  auto text = affinity_batch_text(game, game_path, cpu, named_masks);
  if (!text) return std::unexpected(std::string(text.error()));
  if (!destination) return std::unexpected(std::string(kCreateFailed));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  if (auto written = destination->write_whole(bytes); !written)
    return std::unexpected(
        std::string(written.error().code == platform::win::kDiskFull ? kWriteFailed : kCreateFailed));
  return {};
}

std::vector<std::string> game_folders(std::span<const InstalledAppEntry> apps) {
  std::vector<std::string> out;
  for (const auto& app : apps) {
    if (unicode_lower(app.name).find(kGameSearchText) == std::string::npos) continue;
    const platform::WinPath exe(app.full_path);
    auto parent = exe.parent();
    if (!parent || parent->text().empty()) continue;
    auto grandparent = parent->parent();
    if (!grandparent || grandparent->text().empty()) continue;
    const std::string folder = grandparent->text();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

}  // namespace vexa::app::optimizer
