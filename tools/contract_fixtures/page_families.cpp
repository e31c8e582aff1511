// The families of the personalise, context-menu, disk-usage and support-chat pages.

#include <limits>

#include "src/contract/context_menu_records.h"
#include "src/contract/disk_usage_records.h"
#include "src/contract/personalize_records.h"
#include "src/contract/startup_records.h"
#include "src/contract/support_chat_records.h"
#include "tools/contract_fixtures/sample_forms.h"

namespace vexa::tools::contract_fixtures {
namespace {

namespace c = app::contract;

// ---- personalisation: every section with its values off and with every member set

c::PowerSettings power(bool full) {
  // With full false the untouched default record is the sample. The result is used on its own in
  // power_settings and, when full, inside status(true), from where it also reaches the last record
  // of sections_records(). A change here therefore shows in three families.
  c::PowerSettings p;
  if (!full) return p;
  p.plan_id = "381b4222-f694-41f0-9685-ff5bb260df2e";
  p.plan_name = "Balanced";
  p.plan_readable = p.sleep_supported = p.hibernate_supported = true;
  // sleepBattery is listed as managed although its value is never set below, so the sample proves
  // that a managed name can go with a null value.
  p.managed = {"screenOffPluggedIn", "sleepBattery"};
  p.screen_off_plugged_in = 600;
  p.screen_off_battery = 300;
  // The largest 32-bit unsigned value, followed by a plain 0 on the next line. The 0 must be
  // written as a number, because an unset time-out is written as null.
  p.sleep_plugged_in = 4294967295U;
  p.hibernate_plugged_in = 0;
  p.hibernate_battery = 3600;  // no battery sleep time-out: sleepBattery stays null
  return p;
}

// The sparse form is not purely defaults: it also sets the monitors' error, so that the failed
// reading of displays is covered along with the unset members. The full form leaves that error
// alone and lists monitors instead.
c::WindowsCustomizeStatus status(bool full) {
  c::WindowsCustomizeStatus s;
  if (!full) {
    s.monitors.error = "displays_unreadable";
    return s;
  }
  s.windows_build = 26100;
  s.installed_packages = {"Microsoft.YourPhone_8wekyb3d8bbwe", "MicrosoftTeams_8wekyb3d8bbwe"};
  s.start.recently_added_apps = true;
  s.start.all_apps_view_mode = 2;
  // Negative and extreme values are used on purpose here and below: -1, the largest 32-bit signed
  // integer, and the smallest one for the taskbar size. They show that these members are written
  // as signed numbers over the full range.
  s.start.layout_mode = -1;
  s.start.menu_size = 2147483647;
  s.start.folders.personal = true;
  s.taskbar.left_align = true;
  s.taskbar.search_mode = 3;
  s.taskbar.combine_mode = 1;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so a plain -2147483648
  // would negate a wider type.
  s.taskbar.taskbar_size = -2147483647 - 1;
  s.taskbar.location = 1;
  s.taskbar.smaller_icons = 1;
  s.taskbar.end_task = true;
  s.explorer.hidden_files = s.explorer.folder_type_discovery = true;
  s.look.dark_windows = s.look.accent_on_title_bars = true;
  s.desktop.this_pc = true;
  s.desktop.control_panel_view = 1;
  // Filled by position, as are the monitors and the privacy section below. Reordering members of
  // those structs would move values silently wherever the types still fit.
  s.display = {true, true, false, true, 47};
  // The first monitor has two modes, the first of which repeats its current 2560, 1440 and 165.
  // The second has an empty mode list.
  s.monitors.monitors = {
      {"\\\\.\\DISPLAY1", "Monitor", 1, true, false, 2560, 1440, 165, {{2560, 1440, 165}, {1920, 1080, 60}}},
      {"\\\\.\\DISPLAY2", "", 2, false, false, 1920, 1080, 60, {}}};
  s.multitasking.snap_windows = true;
  s.multitasking.alt_tab_mode = 3;
  s.lock_screen.spotlight = true;
  s.suggestions.welcome_experience = true;
  s.privacy = {true, false};
  s.system.storage_sense = true;
  s.power = power(true);
  return s;
}

// Three records with different sets of sections: the taskbar alone, then display, monitors and
// privacy, then all of them. Sections that are not assigned stay absent, which is what separates
// this family from windows_customize_status.
std::vector<c::WindowsCustomizeSections> sections_records() {
  // One full status is the source for all three records, so a value changed in status(true)
  // carries over to every section copied from it.
  const auto full = status(true);
  std::vector<c::WindowsCustomizeSections> out(3);
  out[0].taskbar = full.taskbar;  // only what was asked for
  out[1].display = full.display;
  out[1].monitors = full.monitors;
  out[1].privacy = full.privacy;
  // The reference stays valid because the vector was created with its three elements and does not
  // grow afterwards.
  auto& all = out[2];
  all.start = full.start;
  all.taskbar = full.taskbar;
  all.explorer = full.explorer;
  all.look = full.look;
  all.desktop = full.desktop;
  all.display = full.display;
  // The one section that is not copied from full: an empty list with an error. The second record
  // already holds the readable monitors, so both outcomes appear in this family.
  all.monitors = c::Monitors{{}, "displays_unreadable"};
  all.multitasking = full.multitasking;
  all.lock_screen = full.lock_screen;
  all.suggestions = full.suggestions;
  all.privacy = full.privacy;
  all.system = full.system;
  all.power = full.power;
  return out;
}

// Uses the enumerator's number as an index into the name table, so the table must have one name
// per enumerator in declaration order; a value past its end would read outside the array.
void write_section_name(json::Writer& w, c::WindowsCustomizeSection s) {
  w.string(c::kWindowsCustomizeSectionNames[static_cast<std::size_t>(s)]);
}

// Writes the names as one JSON array, so an empty list gives an empty array and not null. It
// serves both the samples and the read-back of windows_customize_section_list.
void write_section_names(json::Writer& w, const std::vector<c::WindowsCustomizeSection>& names) {
  w.begin_array();
  for (auto s : names) write_section_name(w, s);
  w.end_array();
}

// ---- context menu

c::ContextMenuEntry command_entry(std::string id, ipc::ContextMenuScope scope, std::optional<std::string> icon) {
  // Builds a command entry in which only the id, the scope and the icon vary; the rest is fixed.
  // The icon is optional, and snapshot() passes it once as absent and once as a path.
  c::ContextMenuEntry e;
  e.id = std::move(id);
  e.scope = scope;
  e.name = "Open with Editor";
  e.reg_path = "HKCU\\Software\\Classes\\*\\shell\\editor";
  e.icon = std::move(icon);
  e.capabilities = {true, true, true, true, false};
  // Makes the entry's kind a command. snapshot() depends on this when it reaches into the kind to
  // switch delegate_execute on.
  e.kind = c::ContextMenuCommand{"\"C:\\Tools\\editor.exe\" \"%1\"", false};
  return e;
}

// Builds a small tree, a menu holding a command and an empty submenu, and then places entries from
// it at three locations. With full false the default snapshot is returned.
c::ContextMenuSnapshot snapshot(bool full) {
  c::ContextMenuSnapshot s;
  if (!full) return s;
  c::ContextMenuEntry menu;
  menu.id = "tools";
  menu.scope = ipc::ContextMenuScope::Machine;
  menu.name = "Tools";
  menu.reg_path = "HKLM\\Software\\Classes\\Directory\\shell\\tools";
  menu.extended = true;
  menu.disabled = true;
  menu.capabilities = {true, false, true, true, true};
  // Copied before menu gets its children, so it takes over the scope, name, path, flags and
  // capabilities but no nested entries. Moving this below the line that fills menu.kind would
  // first copy the whole tree, only for the kind to be replaced.
  c::ContextMenuEntry empty_menu = menu;
  empty_menu.id = "tools\\shell\\empty";
  empty_menu.kind = c::ContextMenuSubmenu{};
  auto delegate = command_entry("tools\\shell\\run", ipc::ContextMenuScope::Machine, "C:\\Tools\\run.ico");
  // std::get throws if the kind holds anything but a command; command_entry() has just set one, so
  // the access holds.
  std::get<c::ContextMenuCommand>(delegate.kind).delegate_execute = true;
  // The children are copied into the submenu here, so later changes to delegate or empty_menu
  // would not reach the tree.
  menu.kind = c::ContextMenuSubmenu{{delegate, empty_menu}};
  // empty_menu appears twice in the snapshot, nested under menu and again at the top level of
  // another location, so an empty submenu is written at both depths.
  s.entries = {{c::ContextMenuLocation::AllFiles, command_entry("editor", ipc::ContextMenuScope::User, std::nullopt)},
               {c::ContextMenuLocation::Directory, menu},
               {c::ContextMenuLocation::DirectoryBackground, empty_menu}};
  // One preset for each of the states Hidden, PartlyHidden and Shown, with both scopes in use.
  s.presets = {
      {ipc::ContextMenuPreset::AddToFavourites, ipc::ContextMenuScope::User, c::ContextMenuPresetState::Hidden},
      {ipc::ContextMenuPreset::Share, ipc::ContextMenuScope::Machine, c::ContextMenuPresetState::PartlyHidden},
      {ipc::ContextMenuPreset::PrintImage, ipc::ContextMenuScope::Machine, c::ContextMenuPresetState::Shown}};
  // One add-on of each kind used here, the first without an icon and the second with one, and with
  // opposite final flags.
  s.addons = {
      {"{09A47860-11B0-4DA5-AFA5-26D86198A780}", "Scanner", c::ContextMenuAddonKind::ShellExtension, std::nullopt,
       false},
      {"{7AD84985-87B4-4A16-BE58-8B72A5B390F7}", "Store app", c::ContextMenuAddonKind::StoreApp, "app.png", true}};
  s.classic_menu = true;
  s.can_write_machine_commands = true;
  return s;
}

// The order matters: the context_menu_entry_definition family takes its records from positions 0
// and 1 and expects a CreateEntry in both. Another action put there would make its std::get throw,
// so new actions belong further down.
std::vector<ipc::ContextMenuAction> actions() {
  using namespace ipc::context_menu;
  using ipc::ContextMenuScope;
  // Nested two levels deep: Tools holds the command Run and the submenu More, and More is empty.
  // The reader thus has to handle recursion as well as a submenu with no children.
  const ipc::ContextMenuEntryDefinition submenu{
      "Tools", "C:\\Tools\\tools.ico",
      ipc::entry_kind::Submenu{{{"Run", std::nullopt, ipc::entry_kind::Command{"run.exe"}},
                                {"More", std::nullopt, ipc::entry_kind::Submenu{}}}}};
  // The first two actions both create an entry, one with the submenu above and one with a single
  // command, so each kind of definition is also seen at the top level.
  return {CreateEntry{ContextMenuScope::User, "*\\shell", submenu},
          CreateEntry{ContextMenuScope::Machine,
                      "Directory\\Background\\shell",
                      {"Here", std::nullopt, ipc::entry_kind::Command{"cmd.exe /k cd \"%V\""}}},
          Rename{ContextMenuScope::User, "*\\shell\\editor", "Edit"},
          EditCommand{ContextMenuScope::Machine, "Directory\\shell\\tools", ""},
          SetEnabled{ContextMenuScope::User, "*\\shell\\editor", false},
          Delete{ContextMenuScope::User, "*\\shell\\editor"},
          SetPresetHidden{ipc::ContextMenuPreset::AddToFavourites, true},
          SetAddonHidden{"{09A47860-11B0-4DA5-AFA5-26D86198A780}", false}};
}

// ---- disk usage

c::DiskUsageScan scan(bool full) {
  // The short form still has an id, a root and one folder, because a scan without its root folder
  // would show little; its sizes are zero and its optional values absent. The full form replaces
  // that folder list instead of adding to it.
  c::DiskUsageScan s;
  s.id = "5b7c4a0e-8f3e-4c4e-9a51-0d9b3f1e2a77";
  s.root = "C:\\";
  s.folders = {{std::nullopt, "C:", 0, 0, std::nullopt, std::nullopt}};
  if (!full) return s;
  s.volume_serial = 4294967295U;
  s.scanned_at_ms = 1797000000000;
  s.volume_total_bytes = kLargestExact;
  s.volume_used_bytes = 512000000000;
  s.counted_bytes = 498000000000;
  s.unreadable_count = 3;
  // The first member refers back to a position in this same list: the root has none, Windows and
  // Games give 0 for the root, and Shader Cache gives 2, which is Games. Inserting or reordering
  // folders means adjusting these numbers.
  s.folders = {{std::nullopt, "C:", 498000000000, 4096, std::nullopt, 497000000000},
               {0, "Windows", 30000000000, 0, c::DiskUsageCategory::Windows, std::nullopt},
               {0, "Games", 400000000000, 0, c::DiskUsageCategory::Games, 390000000000},
               {2, "Shader Cache", 2000000000, 2000000000, c::DiskUsageCategory::ShaderCache, std::nullopt}};
  // One file with a category and one without, the same split as between the root folder and its
  // children above.
  s.largest_files = {{"C:\\Games\\Big\\data.pak", 90000000000, c::DiskUsageCategory::Games},
                     {"C:\\pagefile.sys", 17179869184, std::nullopt}};
  // Adds one total per category from the name table, with sizes that tell them apart: category 0
  // gets 0, category 1 gets 1000, category 2 gets 2000. The cast requires enumerators numbered
  // from 0 without gaps.
  for (std::size_t i = 0; i < c::kDiskUsageCategoryNames.size(); ++i)
    s.categories.push_back({static_cast<c::DiskUsageCategory>(i), i * 1000});
  // A negative time shows that this member is signed and that -1 is written as a number, not
  // treated as absent.
  s.previous_scan_at_ms = -1;
  s.volume_free_bytes = 44000000000;
  return s;
}

// ---- support chat

c::NatterMessage bare_message() {
  // Only the two ids are set, to a negative number and a very large one; every other member keeps
  // its default. This is the sparse partner of full_message(), and the two are used together in
  // both chat families.
  return c::NatterMessage{.id = -1, .conversation_id = static_cast<std::int64_t>(kLargestExact)};
}

c::NatterMessage full_message() {
  c::NatterMessage m;
  m.id = 42;
  m.conversation_id = 7;
  m.content = "Hello, how can we help?";
  m.message_type = 1;
  m.created_at = 1797000000;
  m.sender =
      c::NatterSender{3, "Support", "agent", "user", "https://chat.example.invalid/a.png", "help@example.invalid"};
  m.is_private = true;
  // The first attachment has every optional member, the second nothing but its id, so each of
  // those members is seen present and absent within one message.
  m.attachments = {{5, "log.txt", "file", 2048, "txt", "https://chat.example.invalid/log.txt"},
                   {6, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  m.echo_id = "echo-1";
  m.detected_language = "en";
  m.conversation_status = "open";
  return m;
}

// ---- startup items: an empty list, and one item of each kind with a diagnostic

std::vector<c::StartupItemsStatus> startup_statuses() {
  // Builds the filled status; the default one is added only at the return. The first item leaves
  // its scope, kind and enabled flag at their defaults, while the other two set the kind and
  // switch enabled off.
  c::StartupItemsStatus full;
  full.service_connected = true;
  c::StartupItem run;
  run.id = "user-run:Foo";
  run.name = "Foo";
  run.publisher = "Foo Games";
  run.icon = "data:image/png;base64,iVBORw0KGgo=";
  run.command = "C:\\Program Files\\Foo\\foo.exe /min";
  run.location = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  run.target = "C:\\Program Files\\Foo\\foo.exe";
  run.target_exists = true;
  c::StartupItem folder;
  folder.id = "common-folder:Tool.lnk";
  folder.name = "Tool";
  folder.location = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Tool.lnk";
  // Copies the location, so the location has to be set first. For this item both are the same
  // path, unlike the first one, whose location is a registry key and whose target is a program.
  folder.target = folder.location;
  folder.scope = c::StartupScope::AllUsers;
  folder.kind = c::StartupItemKind::StartupFolder;
  folder.enabled = false;
  c::StartupItem packaged;
  packaged.id = "packaged:Contoso.Chat_abc!ChatStartup";
  packaged.name = "Chat";
  packaged.location = "Contoso.Chat_1.0.0.0_x64__abc";
  packaged.kind = c::StartupItemKind::Packaged;
  packaged.enabled = false;
  packaged.target_exists = true;
  // The only item locked by policy; the other two keep the default, so the flag is seen both ways.
  packaged.policy_locked = true;
  // The items are copied into the list, so they must be complete by this point.
  full.items = {run, folder, packaged};
  // Each diagnostic pairs a source with a code. They stand next to the items and do not replace
  // them: the packaged source has an entry here and an item above.
  full.diagnostics = {{"machine-run", "access_denied"}, {"packaged", "failed"}};
  return {c::StartupItemsStatus{}, full};
}

template <std::size_t N>
std::vector<std::string_view> names(const std::array<std::string_view, N>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

// Appends the page families after whatever f already holds. The sample functions capture nothing
// and build their records anew on each call, so families that draw on the same helper, such as
// scan(true), share its values but no objects.
void add_page_families(std::vector<Family>& f) {
  f.push_back({"windows_customize_status",
               [] {
                 return written(std::vector<c::WindowsCustomizeStatus>{status(false), status(true)},
                                c::write_windows_customize_status);
               },
               {}});
  f.push_back({"startup_items_status", [] { return written(startup_statuses(), c::write_startup_items_status); }, {}});
  f.push_back({"windows_customize_sections",
               [] { return written(sections_records(), c::write_windows_customize_sections); },
               {}});
  f.push_back({"power_settings",
               [] {
                 return written(std::vector<c::PowerSettings>{power(false), power(true)}, c::write_power_settings);
               },
               {}});
  f.push_back(
      {"windows_customize_section_list",
       [] {
         // Collects every section from the name table, so a section added there joins the longest
         // sample without a change here. The three samples are an empty list, a single section and
         // the complete list.
         std::vector<c::WindowsCustomizeSection> every;
         for (std::size_t i = 0; i < c::kWindowsCustomizeSectionNames.size(); ++i)
           every.push_back(static_cast<c::WindowsCustomizeSection>(i));
         return written(
             std::vector<std::vector<c::WindowsCustomizeSection>>{{}, {c::WindowsCustomizeSection::Taskbar}, every},
             write_section_names);
       },
       read_then_write<std::vector<c::WindowsCustomizeSection>>(c::read_windows_customize_sections,
                                                                write_section_names)});
  f.push_back({"pip_window_info",
               [] {
                 // After the default record comes one with every member given, including a
                 // negative coordinate such as a window gets on a screen left of or above the main
                 // one, and the largest 32-bit unsigned value.
                 return written(
                     std::vector<c::PipWindowInfo>{{},
                                                   {"0x00000000000A0B2C", 4294967295U, "player.exe",
                                                    "Picture in picture", 480, -270, true, "\\\\.\\DISPLAY1"}},
                     c::write_pip_window_info);
               },
               {}});
  f.push_back({"window_visibility_state",
               [] {
                 return written(std::vector<c::WindowVisibilityState>{{}, {true, 4294967295U}},
                                c::write_window_visibility_state);
               },
               {}});
  f.push_back({"context_menu_snapshot",
               [] {
                 return written(std::vector<c::ContextMenuSnapshot>{snapshot(false), snapshot(true)},
                                c::write_context_menu_snapshot);
               },
               {}});
  f.push_back({"context_menu_action", [] { return written(actions(), c::write_context_menu_action); },
               read_then_write<ipc::ContextMenuAction>(c::read_context_menu_action, c::write_context_menu_action)});
  f.push_back(
      {"context_menu_entry_definition",
       [] {
         // Each call to actions() returns a temporary list, which lives until the end of this
         // statement. The definitions are copied into the new vector before then, so no reference
         // is left behind.
         return written(
             std::vector<ipc::ContextMenuEntryDefinition>{std::get<ipc::context_menu::CreateEntry>(actions()[0]).entry,
                                                          std::get<ipc::context_menu::CreateEntry>(actions()[1]).entry},
             c::write_context_menu_entry_definition);
       },
       read_then_write<ipc::ContextMenuEntryDefinition>(c::read_context_menu_entry_definition,
                                                        c::write_context_menu_entry_definition)});
  f.push_back({"disk_usage_scan",
               [] {
                 return written(std::vector<c::DiskUsageScan>{scan(false), scan(true)}, c::write_disk_usage_scan);
               },
               read_then_write<c::DiskUsageScan>(c::read_disk_usage_scan, c::write_disk_usage_scan)});
  // Folders, files and category totals are families of their own but take their records from the
  // full scan, so each sample here also appears inside a disk_usage_scan sample.
  f.push_back({"folder_entry", [] { return written(scan(true).folders, c::write_folder_entry); },
               read_then_write<c::FolderEntry>(c::read_folder_entry, c::write_folder_entry)});
  f.push_back({"file_entry", [] { return written(scan(true).largest_files, c::write_file_entry); },
               read_then_write<c::FileEntry>(c::read_file_entry, c::write_file_entry)});
  f.push_back({"category_total", [] { return written(scan(true).categories, c::write_category_total); },
               read_then_write<c::CategoryTotal>(c::read_category_total, c::write_category_total)});
  f.push_back({"disk_usage_progress",
               [] {
                 // The first record has all its counters at zero, as at the start of a scan; the
                 // second uses large and unequal numbers, so that two swapped members would show
                 // in the text.
                 return written(
                     std::vector<c::DiskUsageProgress>{{"C:\\", 0, 0, 0, 0}, {"D:\\", kLargestExact, 12, 4096, 255}},
                     c::write_disk_usage_progress);
               },
               {}});
  f.push_back({"natter_message",
               [] {
                 return written(std::vector<c::NatterMessage>{bare_message(), full_message()}, c::write_natter_message);
               },
               read_then_write<c::NatterMessage>(c::read_natter_message, c::write_natter_message)});
  f.push_back(
      {"natter_history_response",
       [] {
         // The default response has no messages, while the second nests the same two messages that
         // natter_message writes on their own. The -5 shows that a negative number is kept in that
         // member.
         return written(
             std::vector<c::NatterHistoryResponse>{{}, {7, {bare_message(), full_message()}, -5, 1797000001}},
             c::write_natter_history_response);
       },
       read_then_write<c::NatterHistoryResponse>(c::read_natter_history_response, c::write_natter_history_response)});
}

// ContextMenuEntryKind and ContextMenuActionType name the alternatives of variants and not the
// values of a plain enumeration: the entry kinds are held as command or submenu structs, and the
// actions as structs such as Rename and Delete.
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> page_enumerations() {
  return {
      {"WindowsCustomizeSection", names(c::kWindowsCustomizeSectionNames)},
      {"StartupScope", names(c::kStartupScopeNames)},
      {"StartupItemKind", names(c::kStartupItemKindNames)},
      {"ContextMenuScope", names(c::kContextMenuScopeNames)},
      {"ContextMenuLocation", names(c::kContextMenuLocationNames)},
      {"ContextMenuPresetState", names(c::kContextMenuPresetStateNames)},
      {"ContextMenuAddonKind", names(c::kContextMenuAddonKindNames)},
      {"ContextMenuEntryKind", names(c::kContextMenuEntryKindNames)},
      {"ContextMenuActionType", names(c::kContextMenuActionNames)},
      {"ContextMenuPreset", names(c::kContextMenuPresetNames)},
      {"DiskUsageCategory", names(c::kDiskUsageCategoryNames)},
  };
}

}  // namespace vexa::tools::contract_fixtures
