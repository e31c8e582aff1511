#include "src/installed_apps/scanners/steam.h"

#include <chrono>
#include <string>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr unsigned kSteamGameDepth = 5;

bool is_vdf_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The reader of one "libraryfolders.vdf". Nested blocks are tracked by a depth counter instead of
// recursion, so no nesting can exhaust the stack; each "}" closes one level and the first
// top-level block ends the read.
class VdfReader {
 public:
  explicit VdfReader(std::string_view text) : text_(text) {}

  std::vector<WinPath> read() {
    std::size_t pos = 0;
    while (true) {
      while (pos < text_.size() && is_vdf_space(text_[pos])) ++pos;
      if (pos >= text_.size()) return {};
      if (text_[pos] == '"') {
        const auto close = text_.find('"', pos + 1);
        if (close == std::string_view::npos) return {};
        pos = close + 1;
        continue;
      }
      if (text_[pos] == '{') break;
      ++pos;
    }
    read_blocks(pos + 1);
    return std::move(paths_);
  }

 private:
  void read_blocks(std::size_t pos) {
    std::size_t depth = 1;
    while (depth > 0) {
      while (pos < text_.size() && is_vdf_space(text_[pos])) ++pos;
      if (pos >= text_.size()) return;  // unclosed blocks end with the text
      const char c = text_[pos];
      if (c == '}') {
        --depth;
        ++pos;
        continue;
      }
      if (c != '"') {
        ++pos;
        continue;
      }
      const auto key_close = text_.find('"', pos + 1);
      if (key_close == std::string_view::npos) {
        ++pos;  // the quote is an ordinary character
        continue;
      }
      const std::string_view key = text_.substr(pos + 1, key_close - pos - 1);
      pos = key_close + 1;
      if (pos >= text_.size()) return;
      while (pos < text_.size() && is_vdf_space(text_[pos])) ++pos;
      if (pos >= text_.size()) return;
      if (text_[pos] == '"') {
        const auto value_close = text_.find('"', pos + 1);
        if (value_close == std::string_view::npos) {
          ++pos;
          continue;
        }
        handle_pair(key, text_.substr(pos + 1, value_close - pos - 1));
        pos = value_close + 1;
      } else if (text_[pos] == '{') {
        ++depth;
        ++pos;
      } else {
        ++pos;
      }
    }
  }

  void handle_pair(std::string_view key, std::string_view raw_value) {
    if (key.size() != 4 || !platform::iequals(key, "path")) return;
    std::string value;
    if (is_utf8(raw_value)) {
      value.reserve(raw_value.size());
      for (std::size_t i = 0; i < raw_value.size(); ++i) {
        value += raw_value[i];
        if (raw_value[i] == '\\' && i + 1 < raw_value.size() && raw_value[i + 1] == '\\') ++i;
      }
    }
    if (value.empty()) return;
    if (!seen_.insert(unicode_lower(value)).second) return;
    paths_.emplace_back(value);
  }

  std::string_view text_;
  std::unordered_set<std::string> seen_;
  std::vector<WinPath> paths_;
};

}  // namespace

std::optional<WinPath> registry_dir_value(const platform::Platform& platform, platform::PredefinedKey hive,
                                          std::string_view subkey, std::string_view value_name,
                                          ProviderDiagnosticsBuilder& diagnostics) {
  auto& registry = *platform.registry;
  auto key = registry.open_key(platform::RegistryKey::predefined(hive), subkey, platform::reg::kKeyRead);
  if (!key) {
    if (is_not_found_error(key.error())) return std::nullopt;  // no such program on this machine
    record_scan_issue(diagnostics, "open_subkey(" + std::string(subkey) + ")", key.error());
    count_io_error(diagnostics, key.error());
    return std::nullopt;
  }
  auto text = platform::read_registry_text(registry, *key, value_name);
  if (!text) {
    record_scan_issue(diagnostics, "get_value(" + std::string(subkey) + "\\" + std::string(value_name) + ")",
                      text.error());
    count_io_error(diagnostics, text.error());
    return std::nullopt;
  }
  auto expanded = expand_env_vars(platform, *text);
  if (!expanded) {
    diagnostics.count(RejectReason::Malformed);
    return std::nullopt;
  }
  auto metadata = platform.files->metadata(*expanded);
  if (!metadata || !metadata->is_directory) {
    diagnostics.count(RejectReason::NotFound);
    return std::nullopt;
  }
  return expanded;
}

std::optional<WinPath> steam_install_dir(const platform::Platform& platform, ProviderDiagnosticsBuilder& diagnostics) {
  if (auto dir = registry_dir_value(platform, platform::PredefinedKey::CurrentUser, "SOFTWARE\\Valve\\Steam",
                                    "SteamPath", diagnostics))
    return dir;
  if (auto dir = registry_dir_value(platform, platform::PredefinedKey::LocalMachine,
                                    "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", diagnostics))
    return dir;
  if (auto dir = expand_env_vars(platform, "%ProgramFiles(x86)%\\Steam")) {
    auto metadata = platform.files->metadata(*dir);
    if (metadata && metadata->is_directory) return dir;
  }
  return std::nullopt;
}

std::vector<WinPath> read_vdf(std::string_view text) { return VdfReader(text).read(); }

ProviderOutput scan_steam_libraries(const platform::Platform& platform, const ScannerContext&) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<WinPath> executables;
  [&] {
    auto install = steam_install_dir(platform, diagnostics);
    if (!install) {
      log::info(kSteamTarget, "Steam install directory not detected; skipping Steam library scan");
      return;
    }
    diagnostics.roots_examined.push_back(install->text());
    const WinPath list_file = *install / "steamapps\\libraryfolders.vdf";
    auto list_metadata = files.metadata(list_file);
    if (!list_metadata || list_metadata->is_directory) {
      log::info(kSteamTarget, "Steam libraryfolders.vdf missing at {}; skipping Steam library scan", list_file.text());
      diagnostics.count(RejectReason::NotFound);
      return;
    }
    auto bytes = files.read_file(list_file);
    if (bytes && !is_utf8(as_chars(*bytes))) {
      record_scan_issue(diagnostics, "read_vdf(" + list_file.text() + ")",
                        std::string_view("stream did not contain valid UTF-8"));
      diagnostics.count(RejectReason::Other);
      return;
    }
    if (!bytes) {
      record_scan_issue(diagnostics, "read_vdf(" + list_file.text() + ")", bytes.error());
      record_scan_io_error(list_file.text(), bytes.error(), diagnostics);
      return;
    }
    const auto libraries = read_vdf(as_chars(*bytes));
    if (libraries.empty()) {
      log::warn(kSteamTarget, "Steam libraryfolders.vdf yielded no library paths");
      diagnostics.count(RejectReason::Malformed);
      return;
    }
    log::debug(kSteamTarget, "Scanning {} Steam library directories...", libraries.size());
    for (const auto& library : libraries) {
      const WinPath common = library / "steamapps" / "common";
      auto common_metadata = files.metadata(common);
      if (!common_metadata || !common_metadata->is_directory) {
        log::debug(kSteamTarget, "Steam common directory missing: {}", common.text());
        continue;
      }
      diagnostics.roots_examined.push_back(common.text());
      auto entries = files.list_directory(common);
      if (!entries) {
        record_scan_issue(diagnostics, "read_dir(" + common.text() + ")", entries.error());
        record_scan_io_error(common.text(), entries.error(), diagnostics);
        continue;
      }
      for (const auto& entry : *entries) {
        const WinPath game = common / entry.name;
        auto game_metadata = files.metadata(game);
        if (!game_metadata || !game_metadata->is_directory) continue;
        for (auto& exe : walk_folder_executables(files, game, kSteamGameDepth, diagnostics))
          executables.push_back(std::move(exe));
      }
    }
    log::debug(kSteamTarget, "Found {} executables in Steam libraries", executables.size());
  }();
  const double ms = elapsed_ms(start);
  ProviderOutput out;
  out.summary = finish_provider_diagnostics(std::move(diagnostics), "steam_libraries", ms, kDeriveStatus);
  log::debug(kSteamTarget, "Steam libraries scan: status={} {} executables accepted in {:.1f}ms",
             provider_status_log_text(out.summary.status), out.summary.records_accepted, ms);
  for (auto& exe : executables) out.candidates.push_back(ExecutableFind{std::move(exe), false});
  return out;
}

}  // namespace vexa::app::installed_apps
