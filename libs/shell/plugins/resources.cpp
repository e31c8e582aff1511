/*
 * Gives pages handles to images, menus and tray icons that live on this side. The four plug-ins
 * share one ResourceTable: objects are stored under a number, the rid, which the page passes back
 * in later commands. Menus refer to their children by rid and are turned into a plain item tree
 * only when a tray takes them. Tray icons themselves belong to the shell, and the table keeps just
 * their ids. The table's lock is held for one access at a time, so work that spans several objects
 * copies what it needs between accesses.
 */
#include "libs/shell/plugins/resources.h"

#include <map>
#include <mutex>
#include <variant>

#include <fmt/core.h>

#include "libs/json/reader.h"
#include "libs/platform/host/image_codec.h"
#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

// The kinds that the menu plug-in's `new` accepts, compared exactly and with case. The code below
// also tests for "Check", "Submenu" and "Predefined" by these spellings.
constexpr std::string_view kMenuKinds[] = {"Menu", "Submenu", "MenuItem", "Check", "Predefined", "Icon"};

// One menu or menu item; all kinds share this type. Children are held by rid and not by value, so
// one item can stand in several menus, and a change to it is seen through each of them.
struct MenuNode {
  std::string kind;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // Check items
  std::string accelerator;
  std::optional<std::uint32_t> icon;
  // In display order. An entry may name an object that has since been closed, as closing does not
  // search the menus.
  std::vector<std::uint32_t> items;  // Menu and Submenu
};

// Stands for a tray icon that the shell owns; changes go through the shell by this id.
struct TrayRef {
  std::string id;
};

using Resource = std::variant<TrayImage, MenuNode, TrayRef>;

// rid -> object; rids are never reused within a run.
class ResourceTable {
 public:
  // Numbers start at 1 and are handed out under the lock, so two callers cannot get the same one.
  std::uint32_t add(Resource r) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    resources_by_rid_.emplace(rid, std::move(r));
    return rid;
  }
  // Hands the object over to the caller, who can see from its type what else has to be released,
  // and can do so without the lock. A menu's children stay in the table.
  std::optional<Resource> take(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = resources_by_rid_.find(rid);
    if (it == resources_by_rid_.end()) return std::nullopt;
    Resource r = std::move(it->second);
    resources_by_rid_.erase(it);
    return r;
  }
  // Runs `fn` on the object of type T under the lock.
  template <class T, class Fn>
  auto with(std::uint32_t rid, Fn&& fn) -> std::expected<decltype(fn(std::declval<T&>())), std::string> {
    // The mutex is not recursive, so `fn` must not call the table again: it would block on itself.
    // Callers let `fn` return a copy and go on once the lock is free.
    std::lock_guard lock(mutex_);
    auto it = resources_by_rid_.find(rid);
    if (it == resources_by_rid_.end()) return std::unexpected(fmt::format("resource id {} is invalid", rid));
    T* object = std::get_if<T>(&it->second);
    // The rid exists but holds another type: a menu's rid 3 given to an image command yields
    // "resource id 3 is not an image".
    if (object == nullptr) return std::unexpected(fmt::format("resource id {} is not {}", rid, kind_name<T>()));
    // A void call has no value to put into the result, so success is returned as an empty
    // expected.
    if constexpr (std::is_void_v<decltype(fn(*object))>) {
      fn(*object);
      return {};
    } else {
      return fn(*object);
    }
  }
  // Looks through the whole table in rid order, so of several references with one id the lowest
  // rid is found.
  std::optional<std::uint32_t> tray_rid(std::string_view id) {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, r] : resources_by_rid_)
      if (const auto* t = std::get_if<TrayRef>(&r); t != nullptr && t->id == id) return rid;
    return std::nullopt;
  }
  // The tray menu of the menu `rid`: its items, submenus followed.
  std::expected<std::vector<TrayMenuItem>, std::string> tray_menu(std::uint32_t rid, int depth = 0) {
    // Depths 0 to 16 are allowed. The limit also ends the recursion when a submenu contains
    // itself, directly or through others.
    if (depth > 16) return std::unexpected(std::string("menu nesting too deep"));
    // Copies the list so that the lock is free again for the lookups of the children and for the
    // recursion.
    auto items = with<MenuNode>(rid, [](MenuNode& m) { return m.items; });
    if (!items) return std::unexpected(items.error());
    std::vector<TrayMenuItem> out;
    for (std::uint32_t child : *items) {
      auto node = with<MenuNode>(child, [](MenuNode& m) { return m; });
      // A single closed child, or one that is not a menu object, fails the whole menu.
      if (!node) return std::unexpected(node.error());
      TrayMenuItem item;
      item.id = node->id;
      item.text = node->text;
      item.enabled = node->enabled;
      item.checked = node->checked;
      // A predefined item without text is drawn as a separator; one with text stays an ordinary
      // item.
      item.separator = node->kind == "Predefined" && node->text.empty();
      // Only submenus are followed; the children of other kinds are not looked at.
      if (node->kind == "Submenu") {
        auto children = tray_menu(child, depth + 1);
        if (!children) return std::unexpected(children.error());
        item.children = std::move(*children);
      }
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  // The names carry their article because they complete the sentence "resource id 3 is not ...".
  template <class T>
  static constexpr std::string_view kind_name() {
    if constexpr (std::is_same_v<T, TrayImage>)
      return "an image";
    else if constexpr (std::is_same_v<T, MenuNode>)
      return "a menu";
    else
      return "a tray icon";
  }

  // Guards the map and the counter below.
  std::mutex mutex_;
  std::map<std::uint32_t, Resource> resources_by_rid_;
  std::uint32_t next_rid_ = 1;
};

// A reference to a menu object: a rid or [rid, kind].
std::expected<std::uint32_t, std::string> menu_ref(const json::Value& v) {
  // Both 7 and [7,"Check"] give 7. The kind sent by the page is ignored; where it matters it is
  // read from the table. An empty array goes to the reader as it is.
  const json::Value& rid = v.is_array() && !v.empty() ? v[0] : v;
  auto got = json::read<std::uint32_t>(rid);
  if (!got) return std::unexpected(got.error().text);
  return *got;
}

// The list is read completely before anything is changed, so one bad entry rejects the command and
// leaves the menu as it was. Whether the rids exist is not checked here.
std::expected<std::vector<std::uint32_t>, std::string> menu_refs(const Invocation& inv, std::string_view key) {
  auto items = arg<json::Value>(inv, key);
  if (!items) return std::unexpected(items.error());
  if (!items->is_array())
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a sequence", key, inv.command));
  std::vector<std::uint32_t> out;
  for (const auto& item : *items) {
    auto rid = menu_ref(item);
    if (!rid)
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command, rid.error()));
    out.push_back(*rid);
  }
  return out;
}

// The pair [rid, kind], which menu_ref accepts when the page sends it back.
json::Value ref_json(std::uint32_t rid, std::string_view kind) {
  json::Value v = json::Value::array();
  v.push_back(rid);
  v.push_back(std::string(kind));
  return v;
}

// Returns a copy of the pixels, so a tray icon keeps its picture after the image's rid is closed.
std::expected<TrayImage, std::string> image_of(const std::shared_ptr<ResourceTable>& table, const json::Value& v) {
  auto rid = json::read<std::uint32_t>(v);
  if (!rid) return std::unexpected(rid.error().text);
  return table->with<TrayImage>(*rid, [](TrayImage& i) { return i; });
}

// Settles an invocation from a table result: an error rejects, void answers null, and another
// value is sent as JSON.
template <class T>
void answer(const Invocation& inv, const std::expected<T, std::string>& got) {
  if (reject_on_error(inv, got)) return;
  if constexpr (std::is_void_v<T>)
    inv.resolve_null();
  else
    inv.resolve(json::Value(*got));
}

class ResourcesPlugin final : public CommandPlugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : CommandPlugin("resources") {
    command("close", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      // Taking the object out first means that a second close of the same rid is rejected,
      // whatever the shell does next.
      auto gone = table->take(*rid);
      if (!gone) return inv.reject(fmt::format("resource id {} is invalid", *rid));
      // A tray reference also removes the icon from the shell. The result is ignored, since the
      // reference is already gone from the table.
      if (const auto* tray = std::get_if<TrayRef>(&*gone)) (void)inv.shell->remove_tray(tray->id);
      inv.resolve_null();
    });
  }
};

class ImagePlugin final : public CommandPlugin {
 public:
  ImagePlugin(std::shared_ptr<ResourceTable> table, std::shared_ptr<platform::FileSystem> files)
      : CommandPlugin("image") {
    command("new", [table](Invocation inv) {
      auto rgba = arg<std::vector<std::uint8_t>>(inv, "rgba");
      if (reject_on_error(inv, rgba)) return;
      auto width = arg<std::uint32_t>(inv, "width");
      if (reject_on_error(inv, width)) return;
      auto height = arg<std::uint32_t>(inv, "height");
      if (reject_on_error(inv, height)) return;
      // Four bytes per pixel, so 2x3 needs 24. The cast makes the product 64 bits wide:
      // 40000x40000 needs 6400000000 bytes, which would wrap in 32 bits.
      if (rgba->size() != static_cast<std::uint64_t>(*width) * *height * 4)
        return inv.reject(fmt::format("image of {}x{} needs {} RGBA bytes, got {}", *width, *height,
                                      static_cast<std::uint64_t>(*width) * *height * 4, rgba->size()));
      inv.resolve(json::Value(table->add(TrayImage{*width, *height, std::move(*rgba)})));
    });
    // The common end of from_bytes and from_path. Both capture it by value, because this local is
    // gone when the commands run.
    const auto decoded = [table](const Invocation& inv, std::span<const std::uint8_t> bytes) {
      auto pixels = platform::host::decode_image(bytes);
      if (!pixels) return inv.reject(fmt::format("failed to decode the image: {}", pixels.error()));
      inv.resolve(json::Value(table->add(TrayImage{pixels->width, pixels->height, std::move(pixels->rgba)})));
    };
    command("from_bytes", [decoded](Invocation inv) {
      auto bytes = arg<std::vector<std::uint8_t>>(inv, "bytes");
      if (reject_on_error(inv, bytes)) return;
      decoded(inv, *bytes);
    });
    command("from_path", [decoded, files](Invocation inv) {
      auto path = arg<std::string>(inv, "path");
      if (reject_on_error(inv, path)) return;
      // The file system is optional; without one only this command is refused.
      if (!files) return inv.reject("no file system");
      auto bytes = files->read_file(platform::WinPath(*path));
      if (!bytes)
        return inv.reject(fmt::format("failed to read `{}`: {}", *path, platform::windows_error_text(bytes.error())));
      decoded(inv, *bytes);
    });
    command("rgba", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      // The pixels are copied under the lock and turned into the answer after it is released.
      answer(inv, table->with<TrayImage>(*rid, [](TrayImage& i) { return i.rgba; }));
    });
    command("size", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      answer(inv, table->with<TrayImage>(*rid, [](TrayImage& i) {
        json::Value v = json::Value::object();
        v["width"] = i.width;
        v["height"] = i.height;
        return v;
      }));
    });
  }
};

// Commands that use the helpers below capture `this` and need the plug-in to outlive them; the
// others capture only the shared table.
class MenuPlugin final : public CommandPlugin {
 public:
  explicit MenuPlugin(std::shared_ptr<ResourceTable> resources) : CommandPlugin("menu"), table_(std::move(resources)) {
    // The parameter has been moved into `table_`, so the handlers take their copies from this
    // local.
    auto table = table_;
    command("new", [this](Invocation inv) {
      auto kind = arg<std::string>(inv, "kind");
      if (reject_on_error(inv, kind)) return;
      if (std::find(std::begin(kMenuKinds), std::end(kMenuKinds), *kind) == std::end(kMenuKinds))
        return inv.reject(fmt::format("unknown menu kind `{}`", *kind));
      MenuNode node;
      node.kind = *kind;
      if (node.kind == "Check") node.checked = false;
      // Missing options count as an empty object, which gives each field below its default.
      const json::Value options = inv.args.value("options", json::Value::object());
      if (!options.is_object()) return inv.reject("invalid args `options` for command `new`: expected a map");
      node.id = options.value("id", "");
      node.text = options.value("text", "");
      node.enabled = options.value("enabled", true);
      if (node.kind == "Check") node.checked = options.value("checked", false);
      node.accelerator = options.value("accelerator", "");
      // An `items` that is not an array is ignored, while a bad entry inside one rejects the
      // command before a node is stored.
      if (auto items = options.find("items"); items != options.end() && items->is_array())
        for (const auto& item : *items) {
          auto rid = menu_ref(item);
          if (!rid) return inv.reject(rid.error());
          node.items.push_back(*rid);
        }
      new_node(inv, std::move(node));
    });
    command("create_default", [this](Invocation inv) {
      MenuNode node;
      node.kind = "Menu";
      new_node(inv, std::move(node));
    });
    // Shared by append, prepend and insert: `where` receives the current number of items and
    // returns the wanted index. It is called under the table's lock, so the count cannot change
    // before the insertion.
    const auto insert_at = [table](Invocation inv, std::function<std::size_t(std::size_t)> where) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto items = menu_refs(inv, "items");
      if (reject_on_error(inv, items)) return;
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) {
        // Capped at the end: position 9 in a menu of 3 items inserts at 3, like append. The new
        // items keep their order, so prepending [a, b] to [c] gives [a, b, c].
        const std::size_t at = std::min(where(m.items.size()), m.items.size());
        m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
      }));
    };
    command("append", [insert_at](Invocation inv) { insert_at(std::move(inv), [](std::size_t n) { return n; }); });
    command("prepend",
            [insert_at](Invocation inv) { insert_at(std::move(inv), [](std::size_t) { return std::size_t{0}; }); });
    command("insert", [insert_at](Invocation inv) {
      auto position = arg<std::uint32_t>(inv, "position");
      if (reject_on_error(inv, position)) return;
      // Taken out before `inv` is moved into the shared handler.
      const std::size_t at = *position;
      insert_at(std::move(inv), [at](std::size_t) { return at; });
    });
    command("remove", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto item = arg<json::Value>(inv, "item");
      if (reject_on_error(inv, item)) return;
      auto child = menu_ref(*item);
      if (reject_on_error(inv, child)) return;
      // Removes each occurrence of the child from this menu and succeeds if there is none. The
      // child stays in the table and can be added again.
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) { std::erase(m.items, *child); }));
    });
    command("remove_at", [this, table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto position = arg<std::uint32_t>(inv, "position");
      if (reject_on_error(inv, position)) return;
      // Two kinds of miss: a bad rid is an error of the outer result, while a position past the
      // end gives an empty inner one and is answered with null.
      auto removed = table->with<MenuNode>(*rid, [&](MenuNode& m) -> std::optional<std::uint32_t> {
        if (*position >= m.items.size()) return std::nullopt;
        const std::uint32_t child = m.items[*position];
        m.items.erase(m.items.begin() + *position);
        return child;
      });
      if (reject_on_error(inv, removed)) return;
      if (!*removed) return inv.resolve_null();
      // The kind is looked up only now, because kind_of takes the table's lock itself.
      inv.resolve(ref_json(**removed, kind_of(**removed)));
    });
    command("items", [this](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      // Copied first, since kind_of locks the table anew for each child.
      auto items = table_->with<MenuNode>(*rid, [](MenuNode& m) { return m.items; });
      if (reject_on_error(inv, items)) return;
      json::Value out = json::Value::array();
      for (std::uint32_t child : *items) out.push_back(ref_json(child, kind_of(child)));
      inv.resolve(out);
    });
    command("get", [this](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto id = arg<std::string>(inv, "id");
      if (reject_on_error(inv, id)) return;
      auto items = table_->with<MenuNode>(*rid, [](MenuNode& m) { return m.items; });
      if (reject_on_error(inv, items)) return;
      // Searches the direct children only and answers with the first match. A child that was
      // closed fails its lookup and is passed over.
      for (std::uint32_t child : *items) {
        auto child_id = table_->with<MenuNode>(child, [](MenuNode& m) { return m.id; });
        if (child_id && *child_id == *id) return inv.resolve(ref_json(child, kind_of(child)));
      }
      inv.resolve_null();
    });
    property<std::string>("text", "set_text", "text", &MenuNode::text);
    property<bool>("is_enabled", "set_enabled", "enabled", &MenuNode::enabled);
    command("is_checked", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      // An item that has no check state answers false.
      answer(inv, table->with<MenuNode>(*rid, [](MenuNode& m) { return m.checked.value_or(false); }));
    });
    command("set_checked", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto checked = arg<bool>(inv, "checked");
      if (reject_on_error(inv, checked)) return;
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) { m.checked = *checked; }));
    });
    command("set_accelerator", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto accelerator = optional_arg<std::string>(inv, "accelerator");
      if (reject_on_error(inv, accelerator)) return;
      // An absent accelerator clears the stored one.
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) { m.accelerator = accelerator->value_or(""); }));
    });
    command("set_icon", [table](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto icon = optional_arg<std::uint32_t>(inv, "icon");
      if (reject_on_error(inv, icon)) return;
      // An absent icon clears the field. A given rid is stored as it is, without looking it up.
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) { m.icon = *icon; }));
    });
    // The program's windows are undecorated and draw their own title bars: no menu bar to set,
    // and the two "nsapp" calls have no meaning on Windows.
    for (const char* c : {"popup", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
                          "set_as_windows_menu_for_nsapp"})
      command(c, [table](Invocation inv) {
        // The rid is still checked, so a closed or wrong object is rejected as in the other
        // commands; otherwise the answer is null.
        auto rid = arg<std::uint32_t>(inv, "rid");
        if (reject_on_error(inv, rid)) return;
        answer(inv, table->with<MenuNode>(*rid, [](MenuNode&) {}));
      });
  }

 private:
  // Stores the node and answers [rid, id].
  void new_node(const Invocation& inv, MenuNode node) {
    const std::string kind = node.kind;
    // Copied before the node is moved into the table.
    std::string id = node.id;
    const std::uint32_t rid = table_->add(std::move(node));
    // The fallback id is the rid as text, known only once the node is stored, hence the second
    // access. A node without an id that gets rid 5 answers [5,"5"].
    if (id.empty()) {
      id = fmt::format("{}", rid);
      (void)table_->with<MenuNode>(rid, [&](MenuNode& m) { m.id = id; });
    }
    json::Value out = json::Value::array();
    out.push_back(rid);
    out.push_back(id);
    inv.resolve(out);
  }
  // Falls back to "MenuItem" when the child was closed, so a listing still succeeds. It must be
  // called without the table's lock held.
  std::string kind_of(std::uint32_t rid) {
    return table_->with<MenuNode>(rid, [](MenuNode& m) { return m.kind; }).value_or("MenuItem");
  }
  template <class T>
  void property(std::string getter, std::string setter, std::string key, T MenuNode::*field) {
    // Registers a getter and a setter for one field, chosen by the member pointer; `key` names the
    // setter's argument. Both work on menu objects of any kind.
    auto table = table_;
    command(std::move(getter), [table, field](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      answer(inv, table->with<MenuNode>(*rid, [field](MenuNode& m) { return m.*field; }));
    });
    command(std::move(setter), [table, field, key](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      auto value = arg<T>(inv, key);
      if (reject_on_error(inv, value)) return;
      answer(inv, table->with<MenuNode>(*rid, [&](MenuNode& m) { m.*field = std::move(*value); }));
    });
  }

  std::shared_ptr<ResourceTable> table_;
};

// Creates trays through the shell and changes them later by rid. Setters are built from change(),
// which finds the tray and settles the invocation, so each supplies only its own step.
class TrayPlugin final : public CommandPlugin {
 public:
  explicit TrayPlugin(std::shared_ptr<ResourceTable> table) : CommandPlugin("tray") {
    command("new", [this, table](Invocation inv) {
      const json::Value options = inv.args.value("options", json::Value::object());
      if (!options.is_object()) return inv.reject("invalid args `options` for command `new`: expected a map");
      TrayIcon tray;
      tray.id = options.value("id", "");
      // The first unnamed tray is "page-tray-1". The number is used up even if a later step
      // rejects the command.
      if (tray.id.empty()) tray.id = fmt::format("page-tray-{}", ++unnamed_trays_);
      tray.tooltip = options.value("tooltip", "");
      tray.title = options.value("title", "");
      tray.show_menu_on_left_click = options.value("showMenuOnLeftClick", true);
      if (auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
        auto image = image_of(table, *icon);
        if (reject_on_error(inv, image)) return;
        tray.icon = std::move(*image);
      }
      if (auto menu = options.find("menu"); menu != options.end() && !menu->is_null()) {
        auto rid = menu_ref(*menu);
        if (reject_on_error(inv, rid)) return;
        // The tray gets a copy of the menu as it is now. Later changes to the menu objects reach
        // it only through another set_menu.
        auto items = table->tray_menu(*rid);
        if (reject_on_error(inv, items)) return;
        tray.menu = std::move(*items);
      }
      // The reference is added only after the shell has created the tray, so a failure leaves no
      // rid behind.
      if (auto created = inv.shell->create_tray(tray); !created) return inv.reject(created.error().text);
      json::Value out = json::Value::array();
      out.push_back(table->add(TrayRef{tray.id}));
      out.push_back(tray.id);
      inv.resolve(out);
    });
    command("get_by_id", [table](Invocation inv) {
      auto id = arg<std::string>(inv, "id");
      if (reject_on_error(inv, id)) return;
      // Finds only trays that have a reference in the table; others answer null even if the shell
      // knows them.
      auto rid = table->tray_rid(*id);
      if (!rid) return inv.resolve_null();
      inv.resolve(json::Value(*rid));
    });
    command("remove_by_id", [table](Invocation inv) {
      auto id = arg<std::string>(inv, "id");
      if (reject_on_error(inv, id)) return;
      // The reference goes first, and its absence is no error: the shell is asked to remove the
      // tray by id either way.
      if (auto rid = table->tray_rid(*id)) (void)table->take(*rid);
      if (auto removed = inv.shell->remove_tray(*id); !removed) return inv.reject(removed.error().text);
      inv.resolve_null();
    });
    change("set_icon", [table](const Invocation& inv, TrayIcon& tray) -> std::expected<void, std::string> {
      auto icon = optional_arg<json::Value>(inv, "icon");
      if (!icon) return std::unexpected(icon.error());
      // An absent icon clears the picture. A bad image returns below before the tray is touched.
      if (!*icon) {
        tray.icon = {};
        return {};
      }
      auto image = image_of(table, **icon);
      if (!image) return std::unexpected(image.error());
      tray.icon = std::move(*image);
      return {};
    });
    change("set_menu", [table](const Invocation& inv, TrayIcon& tray) -> std::expected<void, std::string> {
      auto menu = optional_arg<json::Value>(inv, "menu");
      if (!menu) return std::unexpected(menu.error());
      if (!*menu) {
        tray.menu.clear();
        return {};
      }
      auto rid = menu_ref(**menu);
      if (!rid) return std::unexpected(rid.error());
      auto items = table->tray_menu(*rid);
      // The new menu is built completely before it replaces the old one, so on an error the tray
      // keeps what it had.
      if (!items) return std::unexpected(items.error());
      tray.menu = std::move(*items);
      return {};
    });
    text("set_tooltip", "tooltip", &TrayIcon::tooltip);
    text("set_title", "title", &TrayIcon::title);
    flag("set_visible", "visible", &TrayIcon::visible);
    flag("set_show_menu_on_left_click", "onLeft", &TrayIcon::show_menu_on_left_click);
    // Template icons and the icon folder concern other systems' trays.
    for (const char* c : {"set_icon_as_template", "set_icon_with_as_template", "set_temp_dir_path"})
      change(c, [](const Invocation&, TrayIcon&) -> std::expected<void, std::string> { return {}; });
    // Comes last because the lambdas above copy `table`, which is empty after the move. The
    // handlers made by change() read `table_` only when they run.
    table_ = std::move(table);
  }

 private:
  using Change = std::function<std::expected<void, std::string>(const Invocation&, TrayIcon&)>;
  void change(std::string name, Change fn) {
    command(std::move(name), [this, fn](Invocation inv) {
      auto rid = arg<std::uint32_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      // Copies the id and frees the table's lock before the shell is called, since `fn` may use
      // the table again for an image or a menu.
      auto id = table_->with<TrayRef>(*rid, [](TrayRef& t) { return t.id; });
      if (reject_on_error(inv, id)) return;
      std::expected<void, std::string> outcome;
      // Two results: `updated` tells whether the shell could update the tray, `outcome` whether
      // `fn` accepted the arguments. `outcome` is written by reference, so the callback has to run
      // before update_tray returns.
      auto updated = inv.shell->update_tray(*id, [&](TrayIcon& tray) { outcome = fn(inv, tray); });
      if (!updated) return inv.reject(updated.error().text);
      if (reject_on_error(inv, outcome)) return;
      inv.resolve_null();
    });
  }
  void text(std::string name, std::string key, std::string TrayIcon::*field) {
    change(std::move(name), [key, field](const Invocation& inv, TrayIcon& tray) -> std::expected<void, std::string> {
      auto value = optional_arg<std::string>(inv, key);
      if (!value) return std::unexpected(value.error());
      // An absent text clears the field, unlike flag(), where the value is required.
      tray.*field = value->value_or("");
      return {};
    });
  }
  void flag(std::string name, std::string key, bool TrayIcon::*field) {
    change(std::move(name), [key, field](const Invocation& inv, TrayIcon& tray) -> std::expected<void, std::string> {
      auto value = arg<bool>(inv, key);
      if (!value) return std::unexpected(value.error());
      tray.*field = *value;
      return {};
    });
  }

  std::shared_ptr<ResourceTable> table_;
  std::uint64_t unnamed_trays_ = 0;  // UI thread only
};

}  // namespace

// The one table made here is what lets a rid from one plug-in work in another, such as an image or
// menu given to a tray. `files` may be null.
void add_resource_plugins(Shell& shell, std::shared_ptr<platform::FileSystem> files) {
  auto table = std::make_shared<ResourceTable>();
  shell.add_plugin(std::make_unique<ResourcesPlugin>(table));
  shell.add_plugin(std::make_unique<ImagePlugin>(table, std::move(files)));
  shell.add_plugin(std::make_unique<MenuPlugin>(table));
  shell.add_plugin(std::make_unique<TrayPlugin>(table));
}

}  // namespace vexa::shell
