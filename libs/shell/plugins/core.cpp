#include "libs/shell/plugins/core.h"

#include "libs/platform/win_path.h"
#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

json::Value position_json(std::int32_t x, std::int32_t y) {
  json::Value v = json::Value::object();
  v["x"] = x;
  v["y"] = y;
  return v;
}

json::Value size_json(std::uint32_t w, std::uint32_t h) {
  json::Value v = json::Value::object();
  v["width"] = w;
  v["height"] = h;
  return v;
}

json::Value monitor_json(const Monitor& m) {
  json::Value v = json::Value::object();
  v["name"] = m.name;
  v["position"] = position_json(m.x, m.y);
  v["size"] = size_json(m.width, m.height);
  v["scaleFactor"] = m.scale;
  v["primary"] = m.primary;
  return v;
}

// The window the call is about: `label`, or the calling window.
std::expected<std::string, std::string> target_label(const Invocation& inv) {
  auto label = optional_arg<std::string>(inv, "label");
  if (!label) return std::unexpected(label.error());
  return label->value_or(inv.window_label);
}

class WindowPlugin final : public CommandPlugin {
 public:
  WindowPlugin() : CommandPlugin("window") {
    query("title", [](const WindowRecord& r) { return json::Value(r.title); });
    query("is_visible", [](const WindowRecord& r) { return json::Value(r.visible); });
    query("is_focused", [](const WindowRecord& r) { return json::Value(r.focused); });
    query("is_minimized", [](const WindowRecord& r) { return json::Value(r.minimized); });
    query("is_maximized", [](const WindowRecord& r) { return json::Value(r.maximized); });
    query("is_decorated", [](const WindowRecord& r) { return json::Value(r.decorations); });
    query("is_resizable", [](const WindowRecord& r) { return json::Value(r.resizable); });
    query("is_always_on_top", [](const WindowRecord& r) { return json::Value(r.always_on_top); });
    query("is_closable", [](const WindowRecord& r) { return json::Value(r.closable); });
    query("is_maximizable", [](const WindowRecord& r) { return json::Value(r.maximizable); });
    query("is_minimizable", [](const WindowRecord& r) { return json::Value(r.minimizable); });
    query("is_enabled", [](const WindowRecord&) { return json::Value(true); });
    query("is_fullscreen", [](const WindowRecord&) { return json::Value(false); });
    query("inner_position", [](const WindowRecord& r) { return position_json(r.x, r.y); });
    query("outer_position", [](const WindowRecord& r) { return position_json(r.x, r.y); });
    query("inner_size", [](const WindowRecord& r) { return size_json(r.width, r.height); });
    query("outer_size", [](const WindowRecord& r) { return size_json(r.width, r.height); });
    query("theme", [](const WindowRecord&) { return json::Value("dark"); });
    query("activity_name", [](const WindowRecord&) { return json::Value(nullptr); });
    query("scene_identifier", [](const WindowRecord&) { return json::Value(nullptr); });

    command("get_all_windows", [](Invocation inv) {
      json::Value out = json::Value::array();
      for (auto& label : inv.shell->window_labels()) out.push_back(label);
      inv.resolve(out);
    });
    command("scale_factor", [](Invocation inv) {
      auto label = target_label(inv);
      if (reject_on_error(inv, label)) return;
      auto m = inv.shell->current_monitor(*label);
      if (!m) return inv.reject(m.error().text);
      inv.resolve(json::Value(m->scale));
    });
    command("current_monitor", [](Invocation inv) {
      auto label = target_label(inv);
      if (reject_on_error(inv, label)) return;
      auto m = inv.shell->current_monitor(*label);
      if (!m) return inv.reject(m.error().text);
      inv.resolve(monitor_json(*m));
    });
    command("primary_monitor", [](Invocation inv) {
      auto m = inv.shell->primary_monitor();
      if (!m) return inv.reject(m.error().text);
      inv.resolve(monitor_json(*m));
    });
    command("available_monitors", [](Invocation inv) {
      auto all = inv.shell->monitors();
      if (!all) return inv.reject(all.error().text);
      json::Value out = json::Value::array();
      for (const auto& m : *all) out.push_back(monitor_json(m));
      inv.resolve(out);
    });
    command("monitor_from_point", [](Invocation inv) {
      auto x = arg<std::int32_t>(inv, "x");
      if (reject_on_error(inv, x)) return;
      auto y = arg<std::int32_t>(inv, "y");
      if (reject_on_error(inv, y)) return;
      auto m = inv.shell->monitor_from_point(*x, *y);
      if (!m) return inv.reject(m.error().text);
      inv.resolve(monitor_json(*m));
    });
    command("cursor_position", [](Invocation inv) { inv.resolve(position_json(0, 0)); });

    change("show", [](Shell& s, const std::string& l, const Invocation&) { return s.show(l); });
    change("hide", [](Shell& s, const std::string& l, const Invocation&) { return s.hide(l); });
    change("close", [](Shell& s, const std::string& l, const Invocation&) { return s.close(l); });
    change("destroy", [](Shell& s, const std::string& l, const Invocation&) { return s.destroy(l); });
    auto set = [this](std::string name, std::function<void(WindowRecord&)> fn) {
      change(std::move(name),
             [fn](Shell& s, const std::string& l, const Invocation&) { return s.update_window(l, fn); });
    };
    set("minimize", [](WindowRecord& r) { r.minimized = true; });
    set("unminimize", [](WindowRecord& r) { r.minimized = false; });
    set("maximize", [](WindowRecord& r) { r.maximized = true; });
    set("unmaximize", [](WindowRecord& r) { r.maximized = false; });
    set("toggle_maximize", [](WindowRecord& r) { r.maximized = !r.maximized; });
    set("internal_toggle_maximize", [](WindowRecord& r) { r.maximized = !r.maximized; });
    set("set_focus", [](WindowRecord& r) {
      r.focused = true;
      r.visible = true;
      r.minimized = false;
    });
    change("start_dragging", [](Shell& s, const std::string& l, const Invocation&) { return s.start_dragging(l); });
    change("center", [](Shell& s, const std::string& l, const Invocation&) -> std::expected<void, ShellError> {
      auto m = s.current_monitor(l);
      if (!m) return std::unexpected(m.error());
      return s.update_window(l, [&](WindowRecord& r) {
        r.x = m->x + (static_cast<std::int32_t>(m->width) - static_cast<std::int32_t>(r.width)) / 2;
        r.y = m->y + (static_cast<std::int32_t>(m->height) - static_cast<std::int32_t>(r.height)) / 2;
      });
    });
    change("set_position",
           [](Shell& s, const std::string& l, const Invocation& inv) -> std::expected<void, ShellError> {
             auto x = arg<std::int32_t>(inv, "x");
             if (!x) return std::unexpected(ShellError{x.error()});
             auto y = arg<std::int32_t>(inv, "y");
             if (!y) return std::unexpected(ShellError{y.error()});
             return s.update_window(l, [&](WindowRecord& r) {
               r.x = *x;
               r.y = *y;
             });
           });
    change("set_size", [](Shell& s, const std::string& l, const Invocation& inv) -> std::expected<void, ShellError> {
      auto w = arg<std::uint32_t>(inv, "width");
      if (!w) return std::unexpected(ShellError{w.error()});
      auto h = arg<std::uint32_t>(inv, "height");
      if (!h) return std::unexpected(ShellError{h.error()});
      return s.update_window(l, [&](WindowRecord& r) {
        r.width = *w;
        r.height = *h;
      });
    });
    flag("set_always_on_top", &WindowRecord::always_on_top);
    flag("set_decorations", &WindowRecord::decorations);
    flag("set_resizable", &WindowRecord::resizable);
    flag("set_skip_taskbar", &WindowRecord::skip_taskbar);
    flag("set_closable", &WindowRecord::closable);
    change("set_title", [](Shell& s, const std::string& l, const Invocation& inv) -> std::expected<void, ShellError> {
      auto title = arg<std::string>(inv, "value");
      if (!title) return std::unexpected(ShellError{title.error()});
      return s.update_window(l, [&](WindowRecord& r) { r.title = *title; });
    });
  }

 private:
  void query(std::string name, std::function<json::Value(const WindowRecord&)> fn) {
    command(std::move(name), [fn](Invocation inv) {
      auto label = target_label(inv);
      if (reject_on_error(inv, label)) return;
      auto r = inv.shell->window(*label);
      if (!r) return inv.reject(fmt::format("window `{}` not found", *label));
      inv.resolve(fn(*r));
    });
  }
  void change(std::string name,
              std::function<std::expected<void, ShellError>(Shell&, const std::string&, const Invocation&)> fn) {
    command(std::move(name), [fn](Invocation inv) {
      auto label = target_label(inv);
      if (reject_on_error(inv, label)) return;
      auto r = fn(*inv.shell, *label, inv);
      if (!r) return inv.reject(r.error().text);
      inv.resolve_null();
    });
  }
  void flag(std::string name, bool WindowRecord::*member) {
    change(std::move(name),
           [member](Shell& s, const std::string& l, const Invocation& inv) -> std::expected<void, ShellError> {
             auto value = arg<bool>(inv, "value");
             if (!value) return std::unexpected(ShellError{value.error()});
             return s.update_window(l, [&](WindowRecord& r) { r.*member = *value; });
           });
  }
};

class EventPlugin final : public CommandPlugin {
 public:
  EventPlugin() : CommandPlugin("event") {
    command("emit", [](Invocation inv) {
      auto event = arg<std::string>(inv, "event");
      if (reject_on_error(inv, event)) return;
      const json::Value payload = inv.args.value("payload", json::Value(nullptr));
      auto r = inv.shell->emit(*event, payload);
      if (!r) return inv.reject(r.error().text);
      inv.resolve_null();
    });
    command("emit_to", [](Invocation inv) {
      auto target = arg<std::string>(inv, "target");
      if (reject_on_error(inv, target)) return;
      auto event = arg<std::string>(inv, "event");
      if (reject_on_error(inv, event)) return;
      const json::Value payload = inv.args.value("payload", json::Value(nullptr));
      auto r = inv.shell->emit_to(*target, *event, payload);
      if (!r) return inv.reject(r.error().text);
      inv.resolve_null();
    });
    for (const char* c : {"listen", "unlisten"})
      command(c, [](Invocation inv) { inv.reject("events are subscribed with the bridge's listen and unlisten"); });
  }
};

class AppPlugin final : public CommandPlugin {
 public:
  AppPlugin() : CommandPlugin("app") {
    command("name", [](Invocation inv) { inv.resolve(json::Value(inv.shell->context().product_name)); });
    command("version", [](Invocation inv) { inv.resolve(json::Value(inv.shell->context().version)); });
    command("identifier", [](Invocation inv) { inv.resolve(json::Value(inv.shell->context().identifier)); });
    command("shell_version", [](Invocation inv) { inv.resolve(json::Value("1.0.0")); });
    command("bundle_type", [](Invocation inv) { inv.resolve(json::Value("nsis")); });
    command("supports_multiple_windows", [](Invocation inv) { inv.resolve(json::Value(true)); });
    for (const char* c : {"register_listener", "remove_listener"})
      command(c, [](Invocation inv) { inv.reject("events are subscribed with the bridge's listen and unlisten"); });
  }
};

class PathPlugin final : public CommandPlugin {
 public:
  explicit PathPlugin(std::shared_ptr<platform::KnownFolders> folders) : CommandPlugin("path") {
    text("basename", [](const platform::WinPath& p) { return json::Value(std::string(p.file_name())); });
    text("extname", [](const platform::WinPath& p) {
      auto ext = p.extension();
      return json::Value(std::string(ext.empty() ? ext : ext.substr(1)));
    });
    text("dirname", [](const platform::WinPath& p) {
      auto parent = p.parent();
      return parent ? json::Value(parent->text()) : json::Value(nullptr);
    });
    text("is_absolute", [](const platform::WinPath& p) { return json::Value(p.is_absolute()); });
    text("normalize", [](const platform::WinPath& p) { return json::Value(p.text()); });
    for (const char* c : {"join", "resolve"})
      command(c, [](Invocation inv) {
        auto paths = arg<std::vector<std::string>>(inv, "paths");
        if (reject_on_error(inv, paths)) return;
        platform::WinPath out;
        for (const auto& p : *paths) out = out.empty() ? platform::WinPath(p) : out / p;
        inv.resolve(json::Value(out.text()));
      });
    command("resolve_directory", [folders](Invocation inv) {
      auto directory = arg<std::string>(inv, "directory");
      if (reject_on_error(inv, directory)) return;
      static const std::pair<std::string_view, platform::KnownFolder> kNames[] = {
          {"AppLocalData", platform::KnownFolder::LocalAppData},
          {"LocalData", platform::KnownFolder::LocalAppData},
          {"AppData", platform::KnownFolder::RoamingAppData},
          {"Data", platform::KnownFolder::RoamingAppData},
          {"Home", platform::KnownFolder::Profile},
          {"Desktop", platform::KnownFolder::Desktop},
          {"Document", platform::KnownFolder::Documents},
          {"Temp", platform::KnownFolder::Temp}};
      for (const auto& [name, folder] : kNames) {
        if (name != *directory) continue;
        if (!folders) break;
        auto got = folders->get(folder);
        if (!got) return inv.reject(fmt::format("unknown path: {}", platform::windows_error_text(got.error())));
        platform::WinPath out = *got;
        if (*directory == "AppLocalData" || *directory == "AppData") out = out / inv.shell->context().identifier;
        auto sub = optional_arg<std::string>(inv, "path");
        if (reject_on_error(inv, sub)) return;
        if (*sub && !(*sub)->empty()) out = out / **sub;
        return inv.resolve(json::Value(out.text()));
      }
      inv.reject(fmt::format("unknown path: {}", *directory));
    });
  }

 private:
  void text(std::string name, std::function<json::Value(const platform::WinPath&)> fn) {
    command(std::move(name), [fn](Invocation inv) {
      auto path = arg<std::string>(inv, "path");
      if (reject_on_error(inv, path)) return;
      inv.resolve(fn(platform::WinPath(*path)));
    });
  }
};

class WebviewPlugin final : public CommandPlugin {
 public:
  WebviewPlugin() : CommandPlugin("webview") {
    command("get_all_webviews", [](Invocation inv) {
      json::Value out = json::Value::array();
      for (auto& label : inv.shell->window_labels()) {
        json::Value v = json::Value::object();
        v["label"] = label;
        v["windowLabel"] = label;
        out.push_back(std::move(v));
      }
      inv.resolve(out);
    });
    command("webview_position", [](Invocation inv) { inv.resolve(position_json(0, 0)); });
    command("webview_size", [](Invocation inv) {
      auto label = target_label(inv);
      if (reject_on_error(inv, label)) return;
      auto r = inv.shell->window(*label);
      if (!r) return inv.reject(fmt::format("window `{}` not found", *label));
      inv.resolve(size_json(r->width, r->height));
    });
    // Zoom and developer tools are off for the program's pages.
    command("set_webview_zoom", [](Invocation inv) { inv.resolve_null(); });
    command("internal_toggle_devtools", [](Invocation inv) { inv.resolve_null(); });
  }
};

}  // namespace

void add_core_plugins(Shell& shell, std::shared_ptr<platform::KnownFolders> known_folders) {
  shell.add_plugin(std::make_unique<WindowPlugin>());
  shell.add_plugin(std::make_unique<EventPlugin>());
  shell.add_plugin(std::make_unique<AppPlugin>());
  shell.add_plugin(std::make_unique<PathPlugin>(std::move(known_folders)));
  shell.add_plugin(std::make_unique<WebviewPlugin>());
}

}  // namespace vexa::shell
