#pragma once
// Objects a page creates and then refers to by resource id ("rid"): images, menus and menu items,
// tray icons. Four namespaces share one table of them:
//   resources|close {rid}                        drops the object (a tray icon goes away with it)
//   image|new {rgba:[bytes], width, height}      -> rid
//   image|from_bytes {bytes:[bytes]}             PNG, JPEG, BMP or GIF -> rid
//   image|from_path {path}                       a Windows path, read and decoded -> rid
//   image|rgba {rid} -> [bytes]; image|size {rid} -> {width, height}
//   menu|new {kind, options?:{id?, text?, enabled?, checked?, accelerator?, items?}} -> [rid, id]
//     kind: "Menu", "Submenu", "MenuItem", "Check", "Predefined", "Icon"; items: [[rid, kind], ...]
//   menu|create_default -> [rid, id]
//   menu|append|prepend {rid, items}; insert {rid, items, position}; remove {rid, item};
//     remove_at {rid, position} -> [rid, kind] or null; items {rid} -> [[rid, kind], ...];
//     get {rid, id} -> [rid, kind] or null
//   menu|text|is_enabled|is_checked {rid}; set_text {rid, text}; set_enabled {rid, enabled};
//     set_checked {rid, checked}; set_accelerator {rid, accelerator}; set_icon {rid, icon}
//   menu|popup and the set_as_*_menu calls: accepted; the program's windows have no menu bar
//   tray|new {options:{id?, icon?, tooltip?, title?, menu?, showMenuOnLeftClick?}} -> [rid, id]
//   tray|get_by_id {id} -> rid or null; remove_by_id {id}
//   tray|set_icon {rid, icon}; set_menu {rid, menu}; set_tooltip {rid, tooltip};
//     set_title {rid, title}; set_visible {rid, visible}; set_show_menu_on_left_click {rid, onLeft};
//     set_icon_as_template, set_icon_with_as_template, set_temp_dir_path: accepted, nothing to do here
// A tray's menu is a copy of the menu's items when it is set. Errors: "resource id R is invalid",
// "resource id R is not a KIND". Handlers run on the UI thread.

#include <memory>

#include "libs/platform/file_system.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

// Adds "resources", "image", "menu" and "tray". `files` serves image|from_path (may be null).
void add_resource_plugins(Shell& shell, std::shared_ptr<platform::FileSystem> files);

}  // namespace vexa::shell
