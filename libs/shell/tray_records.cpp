#include "libs/shell/tray_records.h"

#include <cmath>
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

json::Value tray_event_json(const TrayEvent& event) {
  json::Value v = json::Value::object();
  v["tray"] = event.tray_id;
  v["kind"] = std::string(tray_event_kind_name(event.kind));
  if (event.kind == TrayEvent::Kind::MenuItem) {
    v["item"] = event.item_id;
    return v;
  }
  v["button"] = event.button;
  v["state"] = std::string(tray_button_state_name(event.state));
  json::Value rect = json::Value::object();
  rect["units"] = event.rect.units == TrayIconRect::Units::Logical ? "Logical" : "Physical";
  rect["x"] = event.rect.x;
  rect["y"] = event.rect.y;
  rect["width"] = event.rect.width;
  rect["height"] = event.rect.height;
  v["rect"] = std::move(rect);
  return v;
}

namespace {

std::expected<TrayEvent, std::string> read_tray_event(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("a tray event is an object");
  TrayEvent e;
  const auto tray = value.find("tray");
  if (tray == value.end() || !tray->is_string()) return std::unexpected("a tray event needs `tray`");
  e.tray_id = tray->get<std::string>();
  const std::string kind = value.value("kind", std::string());
  static constexpr TrayEvent::Kind kKinds[] = {TrayEvent::Kind::Click, TrayEvent::Kind::DoubleClick,
                                               TrayEvent::Kind::Enter, TrayEvent::Kind::Move,
                                               TrayEvent::Kind::Leave, TrayEvent::Kind::MenuItem};
  bool known = false;
  for (auto k : kKinds)
    if (tray_event_kind_name(k) == kind) {
      e.kind = k;
      known = true;
    }
  if (!known) return std::unexpected("unknown tray event kind `" + kind + "`");
  if (e.kind == TrayEvent::Kind::MenuItem) {
    const auto item = value.find("item");
    if (item == value.end() || !item->is_string()) return std::unexpected("a menu event needs `item`");
    e.item_id = item->get<std::string>();
    return e;
  }
  e.button = value.value("button", std::string("Left"));
  if (e.button != "Left" && e.button != "Right" && e.button != "Middle")
    return std::unexpected("unknown mouse button `" + e.button + "`");
  const std::string state = value.value("state", std::string("Up"));
  if (state != "Up" && state != "Down") return std::unexpected("unknown button state `" + state + "`");
  e.state = state == "Down" ? TrayEvent::ButtonState::Down : TrayEvent::ButtonState::Up;
  if (auto rect = value.find("rect"); rect != value.end()) {
    if (!rect->is_object()) return std::unexpected("`rect` is an object");
    const std::string units = rect->value("units", std::string("Physical"));
    if (units != "Physical" && units != "Logical") return std::unexpected("unknown units `" + units + "`");
    e.rect.units = units == "Logical" ? TrayIconRect::Units::Logical : TrayIconRect::Units::Physical;
    for (const char* key : {"x", "y", "width", "height"}) {
      const auto field = rect->find(key);
      if (field != rect->end() && !field->is_number()) return std::unexpected(std::string("`") + key + "` is a number");
    }
    e.rect.x = rect->value("x", 0.0);
    e.rect.y = rect->value("y", 0.0);
    if (e.rect.units == TrayIconRect::Units::Physical &&
        (e.rect.x != std::floor(e.rect.x) || e.rect.y != std::floor(e.rect.y) || std::abs(e.rect.x) > 2147483648.0 ||
         std::abs(e.rect.y) > 2147483648.0))
      return std::unexpected("a physical position is two 32-bit integers");
    e.rect.width = rect->value("width", 0u);
    e.rect.height = rect->value("height", 0u);
  }
  return e;
}

}  // namespace

std::expected<TrayEvent, std::string> tray_event_from_json(const json::Value& value) {
  // A member of the wrong type makes the reader throw: that is a malformed event too.
  try {
    return read_tray_event(value);
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string("malformed tray event: ") + e.what());
  }
}

}  // namespace vexa::shell
