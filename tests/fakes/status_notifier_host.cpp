// status_notifier_host.exe: the desktop panel's side of tray icons on a session bus
// (DBUS_SESSION_BUS_ADDRESS, a private one a test started): the status-notifier watcher the
// program's indicators register with, and a host that reads their properties and menus and uses
// them as a person at the panel does. Commands come one per line on standard input and each gets
// one JSON line on standard output; the first line, once the watcher's name is owned, is
// {"ready":true}. A failed command answers {"error":"..."}. It ends at the end of its input.
//
//   items                   {"items":[{"id","service","path","status","title","menu"}]}
//   menu ID                 {"menu":[{"id":7,"label":"Open VEXA","enabled":true,"visible":true,
//                                      "separator":false}]}  (top level, after AboutToShow)
//   click ID LABEL          {"clicked":7}: the shown, enabled item LABEL chosen (dbusmenu Event
//                           "clicked", as a panel sends it)
//   activate ID X Y         {"activated":true}, or {"activated":false,"error":"<D-Bus error>"} when
//                           the item has no primary action (a panel then shows its menu)
//
// ID is the item's Id property (the program's tray icon id).
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libs/json/value.h"

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Milliseconds before a call to the bus or an item gives up. The calls block the main loop, so a
// silent item can hold up later commands this long per call.
constexpr int kCallMs = 5000;

// GDBus checks incoming calls against this description, so a method or property missing here does
// not reach the handlers below. Both methods return nothing, which is why they are answered with a
// null value.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Item {
  std::string service;  // the unique bus name that registered it
  std::string path;
  guint watch = 0;  // the watch on `service`, to drop the item when its owner leaves the bus
};

// State shared by the D-Bus callbacks and the command reader through their data pointer. They run
// on the main loop's thread, and the calls to items block without running that loop, so `items`
// needs no lock and cannot change while a command walks it.
struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<Item> items;  // in registration order; an item leaves with its bus name
};

// std::endl flushes, so a test waiting on a pipe gets the line at once.
void answer(const vexa::json::Value& line) { std::cout << line.dump() << std::endl; }

void emit(Host& host, const char* signal, const std::string& text) {
  g_dbus_connection_emit_signal(host.bus, nullptr, kWatcherPath, kWatcherName, signal,
                                g_variant_new("(s)", text.c_str()), nullptr);
}

// Called by GDBus when a watched name has no owner, which includes a name that had none when the
// watch began. One bus name may have registered several paths, so all its items go in one pass,
// each with its own watch released. The signal is sent before the erase because it needs the
// item's strings.
void on_owner_vanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  for (auto it = host.items.begin(); it != host.items.end();) {
    if (it->service == name) {
      g_bus_unwatch_name(it->watch);
      emit(host, "StatusNotifierItemUnregistered", it->service + it->path);
      it = host.items.erase(it);
    } else {
      ++it;
    }
  }
}

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // An item names either its object path (its bus name is the caller) or its bus name (the
  // protocol's default path).
  Item item;
  // An object path starts with '/', which a bus name cannot: "/a/b" sent by ":1.7" becomes service
  // ":1.7" and path "/a/b", while ":1.7" alone gets the default path.
  if (service[0] == '/') {
    item.service = sender;
    item.path = service;
  } else {
    item.service = service;
    item.path = "/StatusNotifierItem";
  }
  // A repeated registration succeeds without a second entry, watch or signal.
  for (const auto& known : host.items)
    if (known.service == item.service && known.path == item.path) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
  // The vanish callback is delivered from the main loop, so it cannot run before the item is in
  // the list.
  item.watch = g_bus_watch_name_on_connection(host.bus, item.service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                              on_owner_vanished, &host, nullptr);
  host.items.push_back(item);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  emit(host, "StatusNotifierItemRegistered", item.service + item.path);
}

// The two fixed properties are answered first; what is left is RegisteredStatusNotifierItems,
// which lists each item as service and path run together, for example ":1.7/StatusNotifierItem".
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (const auto& item : host.items) g_variant_builder_add(&names, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&names);
}

// Turns a failed call's error into text and frees it, so the caller must not use the error
// afterwards. A D-Bus error name, such as org.freedesktop.DBus.Error.UnknownMethod, is preferred
// to the message; an error without such a name keeps its message.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown failure";
  if (error != nullptr) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    if (remote != nullptr) text = remote;
    g_free(remote);
    g_error_free(error);
  }
  return text;
}

// One item's properties (all of org.kde.StatusNotifierItem), or why they cannot be read.
std::optional<vexa::json::Value> describe(Host& host, const Item& item, std::string& why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(host.bus, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                                  "GetAll", g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
  if (reply == nullptr) {
    why = take_error(error);
    return std::nullopt;
  }
  // The fields start empty so that a property the item lacks still appears in the answer.
  vexa::json::Value out{{"id", ""},  {"service", item.service}, {"path", item.path}, {"status", ""}, {"title", ""},
                        {"menu", ""}};
  GVariant* properties = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed from the dictionary, but each value is a new reference that must be
  // released in the loop.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string k = key;
    const char* field = k == "Id"       ? "id"
                        : k == "Status" ? "status"
                        : k == "Title"  ? "title"
                        : k == "Menu"   ? "menu"
                                        : nullptr;
    // Menu is normally an object path and the others strings; a value of another type is passed
    // over, since g_variant_get_string accepts only string-like types.
    if (field != nullptr &&
        (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)))
      out[field] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  g_variant_unref(reply);
  return out;
}

// Reads the items live in registration order and returns the first whose Id matches. An unreadable
// item is skipped, but its error stays in `why` and is reported instead of the general message if
// nothing matches.
std::optional<vexa::json::Value> find(Host& host, const std::string& id, std::string& why) {
  for (const auto& item : host.items) {
    auto described = describe(host, item, why);
    if (described && (*described)["id"] == id) return described;
  }
  if (why.empty()) why = "no registered item has the id " + id;
  return std::nullopt;
}

// The top level of the item's menu, as a panel shows it (AboutToShow first).
std::optional<vexa::json::Value> menu_of(Host& host, const vexa::json::Value& item, std::string& why) {
  const auto service = item["service"].get<std::string>(), path = item["menu"].get<std::string>();
  if (path.empty() || path == "/") {
    why = "the item has no menu";
    return std::nullopt;
  }
  GError* error = nullptr;
  // Id 0 is the menu's root. This call comes first so that a menu built on demand can be filled
  // before GetLayout reads it.
  GVariant* shown =
      g_dbus_connection_call_sync(host.bus, service.c_str(), path.c_str(), kMenuInterface, "AboutToShow",
                                  g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
  if (shown != nullptr) g_variant_unref(shown);
  g_clear_error(&error);  // AboutToShow is optional for a menu
  const gchar* wanted[] = {"label", "enabled", "visible", "type", nullptr};
  // Asks for the root's direct children only (depth 1), with the properties in the null-terminated
  // list `wanted`. The reply is (revision, (id, properties, children)), so child 1 is the root and
  // its child 2 the rows.
  GVariant* reply = g_dbus_connection_call_sync(host.bus, service.c_str(), path.c_str(), kMenuInterface, "GetLayout",
                                                g_variant_new("(ii^as)", 0, 1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
  if (reply == nullptr) {
    why = take_error(error);
    return std::nullopt;
  }
  auto rows = vexa::json::Value::array();
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children come as an array of variants, so each one is unboxed before its own id and
    // properties can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // The protocol's defaults where a property is left out.
    const gchar* label = "";
    const gchar* type = "standard";
    gboolean enabled = TRUE, visible = TRUE;
    // g_variant_lookup leaves the output alone when the key is missing or of another type, so the
    // defaults stand. The strings point into `props`, so the row is built before that is released.
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "visible", "b", &visible);
    rows.push_back({{"id", id},
                    {"label", label},
                    {"enabled", enabled != FALSE},
                    {"visible", visible != FALSE},
                    {"separator", std::string(type) == "separator"}});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return rows;
}

// Runs one command line and returns its answer. Items and menus are read afresh for each command,
// so an answer shows their state now, not at registration. "items" leaves out those that cannot be
// read.
vexa::json::Value run(Host& host, const std::string& line) {
  std::istringstream in(line);
  std::string command, id;
  in >> command;
  std::string why;
  if (command == "items") {
    auto out = vexa::json::Value::array();
    for (const auto& item : host.items)
      if (auto described = describe(host, item, why)) out.push_back(*described);
    return {{"items", out}};
  }
  in >> id;
  if (command != "menu" && command != "click" && command != "activate")
    return {{"error", "unknown command " + command}};
  auto item = find(host, id, why);
  if (!item) return {{"error", why}};
  if (command == "activate") {
    int x = 0, y = 0;
    in >> x >> y;
    const auto service = (*item)["service"].get<std::string>(), path = (*item)["path"].get<std::string>();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(host.bus, service.c_str(), path.c_str(), kItemInterface, "Activate",
                                                  g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                                  nullptr, &error);
    if (reply == nullptr) return {{"activated", false}, {"error", take_error(error)}};
    g_variant_unref(reply);
    return {{"activated", true}};
  }
  auto rows = menu_of(host, *item, why);
  if (!rows) return {{"error", why}};
  if (command == "menu") return {{"menu", *rows}};
  std::string label;
  // The label is the rest of the line, so it may hold spaces: "click tray Open VEXA" looks for
  // "Open VEXA" on the item "tray".
  std::getline(in >> std::ws, label);
  for (const auto& row : *rows) {
    // The first match wins. A hidden or disabled row with the same label is passed over, so a
    // later shown one can still be chosen.
    if (row["label"] != label || !row["visible"].get<bool>() || !row["enabled"].get<bool>()) continue;
    const auto service = (*item)["service"].get<std::string>(), path = (*item)["menu"].get<std::string>();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        host.bus, service.c_str(), path.c_str(), kMenuInterface, "Event",
        g_variant_new("(isvu)", row["id"].get<gint32>(), "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
    if (reply == nullptr) return {{"error", take_error(error)}};
    g_variant_unref(reply);
    return {{"clicked", row["id"]}};
  }
  return {{"error", "no shown, enabled menu item " + label}};
}

// Main-loop callback for standard input, reading and answering one line per call. Returning FALSE
// removes the watch, TRUE keeps it.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(host.loop);
    return FALSE;
  }
  std::string line(text != nullptr ? text : "", length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A blank line gets no answer, so a caller must not wait for one.
  if (!line.empty()) answer(run(host, line));
  return TRUE;
}

}  // namespace

int main() {
  Host host;
  GError* error = nullptr;
  host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (host.bus == nullptr) {
    std::cerr << "no session bus: " << take_error(error) << "\n";
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_watcher_call, on_watcher_property, nullptr, {}};
  // The object is served before the name is requested, so a client that sees the name appear finds
  // the watcher behind it.
  if (g_dbus_connection_register_object(host.bus, kWatcherPath, node->interfaces[0], &vtable, &host, nullptr, &error) ==
      0) {
    std::cerr << "cannot serve the watcher: " << take_error(error) << "\n";
    return 1;
  }
  // Without queueing, a name that is already taken gives a result other than 1 at once instead of
  // a place in line. Going on would be pointless, as registrations would reach the other owner.
  GVariant* owned = g_dbus_connection_call_sync(
      host.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kWatcherName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
  if (owned == nullptr) {
    std::cerr << "cannot own " << kWatcherName << ": " << take_error(error) << "\n";
    return 1;
  }
  guint32 result = 0;
  g_variant_get(owned, "(u)", &result);
  g_variant_unref(owned);
  if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
    std::cerr << kWatcherName << " has another owner on this bus\n";
    return 1;
  }
  host.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up and error conditions wake the callback too, so a closed input ends the loop even with
  // nothing left to read.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &host);
  answer({{"ready", true}});
  g_main_loop_run(host.loop);
  g_io_channel_unref(input);
  g_main_loop_unref(host.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(host.bus);
  return 0;
}
