#include "libs/shell/tray_records.h"

#include <fstream>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::shell {
namespace {

json::Value menu_json(const std::vector<TrayMenuItem>& items) {
  json::Value out = json::Value::array();
  for (const auto& i : items) {
    json::Value v = json::Value::object();
    v["id"] = i.id;
    v["text"] = i.text;
    v["enabled"] = i.enabled;
    v["separator"] = i.separator;
    if (i.checked) v["checked"] = *i.checked;
    if (!i.children.empty()) v["children"] = menu_json(i.children);
    out.push_back(std::move(v));
  }
  return out;
}

// Ids become file names: keep only what cannot leave the folder.
std::string file_name(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  return out + ".json";
}

}  // namespace

std::filesystem::path trays_folder(const std::filesystem::path& root) { return root / "desktop" / "trays"; }

json::Value tray_record_json(const TrayIcon& tray) {
  json::Value v = json::Value::object();
  v["id"] = tray.id;
  v["tooltip"] = tray.tooltip;
  v["title"] = tray.title;
  v["visible"] = tray.visible;
  v["showMenuOnLeftClick"] = tray.show_menu_on_left_click;
  json::Value icon = json::Value::object();
  icon["width"] = tray.icon.width;
  icon["height"] = tray.icon.height;
  v["icon"] = std::move(icon);
  v["menu"] = menu_json(tray.menu);
  return v;
}

bool write_tray_record(const std::filesystem::path& root, const TrayIcon& tray) {
  std::error_code ec;
  std::filesystem::create_directories(trays_folder(root), ec);
  const auto path = trays_folder(root) / file_name(tray.id);
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << json::render(tray_record_json(tray), json::Style::Pretty);
    if (!out) return false;
  }
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

void remove_tray_record(const std::filesystem::path& root, std::string_view id) {
  std::error_code ec;
  std::filesystem::remove(trays_folder(root) / file_name(id), ec);
}

std::optional<json::Value> read_tray_record(const std::filesystem::path& root, std::string_view id) {
  std::ifstream in(trays_folder(root) / file_name(id));
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace vexa::shell
