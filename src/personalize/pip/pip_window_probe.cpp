#include "src/personalize/pip/pip_window_probe.h"

#include <algorithm>
#include <array>

#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/personalize/pip/pip_tracking.h"

namespace vexa::app::personalize {
namespace {

// The words browsers and chat programs title their picture-in-picture windows with, by language.
constexpr std::array<std::string_view, 20> kPipPhrases = {
    "picture-in-picture",
    "picture in picture",
    "bild-im-bild",
    "bild in bild",
    "bild-in-bild",
    "imagen en imagen",
    "incrustation vidéo",
    "incrustation video",
    "immagine nell'immagine",
    "ピクチャー イン ピクチャー",
    "ピクチャーインピクチャー",
    "화면 속 화면",
    "beeld-in-beeld",
    "obraz w obrazie",
    "картинка в картинке",
    "画中画",
    "子母畫面",
    "зображення в зображенні",
    "obraz v obraze",
    "صورة داخل صورة",
};

constexpr std::array<std::string_view, 7> kPipBrowsers = {"zen",    "brave",   "opera",  "chrome",
                                                          "msedge", "firefox", "vivaldi"};

// The program itself and Windows' own shell surfaces are never candidates.
constexpr std::array<std::string_view, 8> kExcludedProcesses = {"vexa",
                                                                "lockapp",
                                                                "searchhost",
                                                                "textinputhost",
                                                                "systemsettings",
                                                                "shellexperiencehost",
                                                                "applicationframehost",
                                                                "startmenuexperiencehost"};

bool within_pip_bounds(std::int32_t width, std::int32_t height) {
  return width >= kPipMinWidth && width <= kPipMaxWidth && height >= kPipMinHeight && height <= kPipMaxHeight;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool list_order(const PipWindow& a, const PipWindow& b) {
  if (a.likely_pip != b.likely_pip) return a.likely_pip;
  const auto area_a = std::int64_t{a.width} * a.height;
  const auto area_b = std::int64_t{b.width} * b.height;
  if (area_a != area_b) return area_a < area_b;
  const auto name_a = ascii_lower(a.process_name), name_b = ascii_lower(b.process_name);
  if (name_a != name_b) return name_a < name_b;
  return ascii_lower(a.title) < ascii_lower(b.title);
}

}  // namespace

bool is_pip_title(std::string_view title) {
  const auto lower = unicode_lower(title);
  if (lower == "pip") return true;
  return std::any_of(kPipPhrases.begin(), kPipPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

bool is_likely_pip(const PipWindow& w) {
  if (!w.topmost || w.maximized) return false;
  if (is_pip_title(w.title)) return true;
  return std::find(kPipBrowsers.begin(), kPipBrowsers.end(), w.process_name) != kPipBrowsers.end() &&
         within_pip_bounds(w.width, w.height);
}

std::string image_stem_lower(std::string_view path) {
  if (const auto slash = path.find_last_of("\\/"); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string_view stem = path;
  if (path != "..") {
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = path.substr(0, dot);
  }
  return ascii_lower(stem);
}

std::optional<std::string> process_name_for_pid(platform::Processes& processes, std::uint32_t pid) {
  auto process = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  if (!process) return std::nullopt;
  auto image = (*process)->image_path();
  if (!image) return std::nullopt;
  return image_stem_lower(image->text());
}

std::string format_pip_display(std::string_view title, std::string_view process_name, std::int32_t width,
                               std::int32_t height, bool likely_pip) {
  std::string out = likely_pip ? "[PiP] " : "";
  out += process_name;
  out += " \u2014 ";
  out += title;
  if (width != 0 && height != 0)
    out.append(" ").append(std::to_string(width)).append("x").append(std::to_string(height));
  return out;
}

std::optional<PipWindow> inspect_pip_window(PipServices& pip, std::uint64_t hwnd, PipEnumContext* context) {
  auto& windows = *pip.windows;
  if (hwnd == 0 || !windows.is_window(hwnd) || !windows.is_window_visible(hwnd)) return std::nullopt;
  auto text = windows.window_text(hwnd);
  if (!text || text->empty()) return std::nullopt;
  PipWindow w;
  w.hwnd = hwnd;
  w.title = vexa::text::trim_white_space(*text);
  if (w.title.empty()) return std::nullopt;
  auto rect = windows.window_rect(hwnd);
  if (!rect) return std::nullopt;
  w.width = std::max(rect->right - rect->left, 0);
  w.height = std::max(rect->bottom - rect->top, 0);
  auto ex_style = windows.window_long(hwnd, platform::kGwlExStyle);
  auto style = windows.window_long(hwnd, platform::kGwlStyle);
  if (!ex_style || !style) return std::nullopt;
  w.topmost = (*ex_style & platform::kWsExTopmost) != 0;
  w.maximized = (*style & platform::kWsMaximize) != 0;
  if (context != nullptr) {
    if (!w.topmost || w.maximized) return std::nullopt;
    if (!is_pip_title(w.title) && !within_pip_bounds(w.width, w.height)) return std::nullopt;
  }
  w.pid = windows.window_process_id(hwnd);
  if (w.pid == 0) return std::nullopt;
  std::optional<std::string> name;
  if (context != nullptr) {
    auto [it, fresh] = context->names_by_pid.try_emplace(w.pid);
    if (fresh && pip.process_name) it->second = pip.process_name(w.pid);
    name = it->second;
  } else if (pip.process_name) {
    name = pip.process_name(w.pid);
  }
  if (!name) return std::nullopt;
  w.process_name = std::move(*name);
  if (std::find(kExcludedProcesses.begin(), kExcludedProcesses.end(), w.process_name) != kExcludedProcesses.end())
    return std::nullopt;
  w.likely_pip = is_likely_pip(w);
  if (context != nullptr && !w.likely_pip) return std::nullopt;
  w.display = format_pip_display(w.title, w.process_name, w.width, w.height, w.likely_pip);
  return w;
}

std::expected<std::vector<PipWindow>, PipFault> list_likely_pip_windows(PipServices& pip) {
  auto handles = pip.windows->enum_windows();
  if (!handles) return std::unexpected(PipFault(PipError::WindowEnumerationFailed, handles.error()));
  PipEnumContext context;
  for (auto hwnd : *handles)
    if (auto w = inspect_pip_window(pip, hwnd, &context)) context.windows.push_back(std::move(*w));
  std::stable_sort(context.windows.begin(), context.windows.end(), list_order);
  return std::move(context.windows);
}

std::expected<std::vector<PipWindow>, PipFault> enumerate_pip_windows(PipServices& pip) {
  start_pip_background_threads(pip);
  return list_likely_pip_windows(pip);
}

}  // namespace vexa::app::personalize
